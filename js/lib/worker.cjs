'use strict';
// A worker thread of convertMany: converts the pairs it is sent, one at a time, and answers
// each with its report.
const { parentPort, workerData } = require('node:worker_threads');
const node = require('./node.cjs');
const { convertPair } = require('./batch.cjs');

node.current(workerData && workerData.wasmModule);
const stop = workerData && workerData.stop;
parentPort.on('message', ({ index, input, output, prefix, skipExisting }) => {
  // A file given before the batch stopped is not started.
  if (stop && Atomics.load(stop, 0) === 1) {
    parentPort.postMessage({ index, notStarted: true });
    return;
  }
  let report;
  try {
    report = convertPair(input, output, prefix, skipExisting);
  } catch (error) {
    parentPort.postMessage({ index, error: { message: error.message, stack: error.stack } });
    return;
  }
  parentPort.postMessage({ index, report });
});
parentPort.postMessage({ ready: true });
