'use strict';
// convertMany: many files on worker threads, each thread with its own instance of the module,
// all compiled once. Planned and checked first (lib/plan.cjs): a batch that would lose data is
// refused before anything is written. While it runs, a thread that fails or an interrupt
// (SIGINT) starts no further file: the running ones finish, or, if the thread is gone or a
// second interrupt comes, their temporaries are removed; no temporary is left either way.
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { Worker } = require('node:worker_threads');
const node = require('./node.cjs');
const { BatchRefused, checkOutputFolder, collisions, planInputs } = require('./plan.cjs');
const { removeLeft, removeStale, temporaryPrefix } = require('./batch.cjs');

/** The most threads asked for, as the tool's -j takes. */
const maxWorkers = 4096;

function usableCpus() {
  return typeof os.availableParallelism === 'function' ? os.availableParallelism() : Math.max(1, os.cpus().length);
}

function defaultWorkers() {
  return Math.max(1, Math.min(usableCpus(), 4));
}

function isPath(value) {
  return typeof value === 'string' || value instanceof URL || value instanceof Uint8Array;
}

/** The pairs of either form of the call, planned and checked; throws before anything is written. */
function plan(first, second) {
  if (first === null || typeof first !== 'object' || typeof first[Symbol.iterator] !== 'function' || isPath(first)) {
    throw new TypeError('vintrel: convertMany takes an array of [input, output] pairs, or of inputs and an output folder');
  }
  let pairs;
  let folder = null;
  if (isPath(second)) {
    const options = arguments[2] || {};
    const suffix = options.suffix === undefined ? '.txt' : options.suffix;
    if (typeof suffix !== 'string') throw new TypeError('vintrel: suffix must be a string');
    folder = node.pathString(second, 'the output folder');
    const inputs = Array.from(first, (input) => node.pathString(input, 'an input path'));
    pairs = planInputs(inputs, folder, suffix);
  } else {
    pairs = [];
    for (const pair of first) {
      const [input, output] = Array.isArray(pair) ? pair : [pair && pair.input, pair && pair.output];
      pairs.push([node.pathString(input, 'an input path'), node.pathString(output, 'an output path')]);
    }
  }
  const lines = collisions(pairs);
  if (lines.length > 0) throw new BatchRefused(lines);
  if (folder !== null) checkOutputFolder(folder);
  return pairs.map(([input, output]) => ({ input, output }));
}

/** The options of either form: the object after the pairs, or after the output folder. */
function optionsOf(second, third) {
  return (isPath(second) ? third : second) || {};
}

/** See index.d.cts. */
async function convertMany(first, second, third) {
  const jobs = plan(first, second, third);
  const options = optionsOf(second, third);
  const asked = options.workers === undefined ? defaultWorkers() : options.workers;
  if (!Number.isInteger(asked) || asked < 1 || asked > maxWorkers) {
    throw new RangeError(`vintrel: workers must be a whole number from 1 to ${maxWorkers}`);
  }
  const skipExisting = Boolean(options.skipExisting);
  const reports = [];
  if (jobs.length === 0) return reports;

  // The temporaries that ended runs of this host left in the folders this one writes.
  const problems = [];
  for (const folder of new Set(jobs.map((job) => path.dirname(path.resolve(job.output))))) problems.push(...removeStale(folder));
  for (const line of problems) process.emitWarning(line, 'VintrelWarning');

  // Each thread is an instance of the module and of the JavaScript engine: more of them than
  // CPUs convert no faster and only take memory.
  const count = Math.min(asked, jobs.length, usableCpus());
  const wasmModule = node.wasmModule().module;
  const slots = [];
  let next = 0;
  let stopping = null; // the error that ends the batch once the running files are done
  let interrupted = 0;
  let done = false;
  let interrupt = () => {};

  const finished = new Promise((resolve) => {
    const settle = () => {
      if (slots.every((slot) => slot.job === null)) resolve();
    };
    const feed = (slot) => {
      slot.job = null;
      if (stopping === null && interrupted === 0 && next < jobs.length) {
        const index = next++;
        const job = jobs[index];
        slot.job = { index, prefix: temporaryPrefix(path.resolve(job.output)) };
        slot.thread.postMessage({ index, input: job.input, output: job.output, prefix: slot.job.prefix, skipExisting });
      }
      settle();
    };
    const lost = (slot, error) => {
      // A thread that is gone cannot finish its file: what it left is removed.
      if (slot.gone || done) return;
      slot.gone = true;
      if (slot.job !== null) removeLeft(slot.job.prefix);
      slot.job = null;
      if (stopping === null) stopping = error;
      settle();
    };
    for (let i = 0; i < count; ++i) {
      const slot = { thread: new Worker(path.join(__dirname, 'worker.cjs'), { workerData: { wasmModule } }), job: null, gone: false };
      slots.push(slot);
      slot.job = { index: -1, prefix: null }; // starting
      slot.thread.on('message', (message) => {
        if (message.error) {
          if (slot.job !== null && slot.job.prefix !== null) removeLeft(slot.job.prefix);
          if (stopping === null) stopping = Object.assign(new Error(message.error.message), { stack: message.error.stack });
          slot.job = null;
          settle();
          return;
        }
        if (!message.ready) reports[message.index] = message.report;
        feed(slot);
      });
      slot.thread.on('error', (error) => lost(slot, error));
      slot.thread.on('exit', (status) => lost(slot, new Error(`vintrel: a worker thread stopped (exit status ${status})`)));
    }
    interrupt = () => {
      ++interrupted;
      if (interrupted > 1) {
        // A second interrupt does not wait: the running files are rolled back.
        for (const slot of slots) {
          if (slot.job !== null && slot.job.prefix !== null) {
            const { prefix } = slot.job;
            slot.thread.terminate().then(() => removeLeft(prefix));
          }
        }
      }
      settle();
    };
  });
  const onInterrupt = () => interrupt();
  process.on('SIGINT', onInterrupt);
  try {
    await finished;
  } finally {
    done = true;
    process.removeListener('SIGINT', onInterrupt);
    await Promise.all(slots.map((slot) => slot.thread.terminate()));
    for (const slot of slots) if (slot.job !== null && slot.job.prefix !== null) removeLeft(slot.job.prefix);
  }
  if (interrupted > 0) {
    // Done what it had to before the process ends as the interrupt asks; a program that
    // listens for SIGINT itself gets an error with the reports of the files that were done.
    if (process.listenerCount('SIGINT') === 0) process.kill(process.pid, 'SIGINT');
    throw Object.assign(new Error('vintrel: interrupted; the files not started were left out'), { code: 'ERR_INTERRUPTED', reports: reports.filter(Boolean) });
  }
  if (stopping !== null) throw stopping;
  return reports;
}

module.exports = { convertMany, plan, maxWorkers };
