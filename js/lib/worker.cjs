'use strict';
// A worker thread of convertMany: converts the pairs it is sent, a parcel of them at a time,
// one after another, and answers each parcel with their reports.
const { parentPort, workerData } = require('node:worker_threads');
const node = require('./node.cjs');
const { convertPair } = require('./batch.cjs');

node.current(workerData && workerData.wasmModule);
const stop = workerData && workerData.stop;
parentPort.on('message', ({ jobs, skipExisting, utf8 }) => {
  const results = [];
  for (const { index, input, output, prefix } of jobs) {
    // A file given before the batch stopped is not started.
    if (stop && Atomics.load(stop, 0) === 1) {
      results.push({ index, notStarted: true });
      continue;
    }
    try {
      results.push({ index, report: convertPair(input, output, prefix, skipExisting, utf8) });
    } catch (error) {
      results.push({ index, error: { message: error.message, stack: error.stack } });
    }
  }
  parentPort.postMessage({ results });
});
parentPort.postMessage({ ready: true });
