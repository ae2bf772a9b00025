'use strict';
// The thread that puts the markup of a worker thread of convertMany in place (lib/batch.cjs,
// writeOut: a temporary written, dated and renamed to the output), so that the worker converts
// its next file meanwhile. It answers each message, a list of requests, with what became of
// each: [{ id, failure }] or [{ id, error }] for what went wrong otherwise, through the port
// the worker gave it.
const { workerData } = require('node:worker_threads');
const { writeOut } = require('./batch.cjs');

const { port } = workerData;
port.on('message', (requests) => {
  const answers = [];
  for (const { id, write } of requests) {
    try {
      answers.push({ id, failure: writeOut(write) });
    } catch (error) {
      answers.push({ id, error: { message: error.message, stack: error.stack } });
    }
  }
  port.postMessage(answers);
});
