'use strict';
// One call of convertMany for the rulebook's runner, in a process of its own (so that a limit
// on the size of files and an interrupt reach it alone): the call's JSON is the argument; what
// it gives is printed as one JSON line, { reports } or { refused: lines }.
const { convertMany } = require('../../index.cjs');

const call = JSON.parse(process.argv[2]);
// A write past the limit on file sizes then fails instead of ending the process.
process.on('SIGXFSZ', () => {});
convertMany(call.inputs, call.output, { suffix: call.suffix, skipExisting: call.skipExisting, workers: call.workers }).then(
  (reports) => process.stdout.write(`${JSON.stringify({ reports })}\n`),
  (error) => {
    if (error.name === 'BatchRefused') process.stdout.write(`${JSON.stringify({ refused: error.lines })}\n`);
    else process.stdout.write(`${JSON.stringify({ error: String(error.stack || error) })}\n`);
  },
);
