'use strict';
// convertMany: many pairs of files on worker threads, each thread with its own instance of the
// module, all compiled once. The pairs are checked before anything is written: two outputs that
// are one file, or an output that is one of the inputs, refuse the whole batch.
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { Worker } = require('node:worker_threads');
const node = require('./node.cjs');

/** A path in the form two outputs are compared in: absolute, ASCII letters in lower case. */
function folded(file) {
  return path.resolve(file).replace(/[A-Z]/g, (letter) => letter.toLowerCase());
}

function identity(file) {
  try {
    const info = fs.statSync(file);
    return `${info.dev}:${info.ino}`;
  } catch {
    return null;
  }
}

/** The pairs as [{ input, output }], checked; throws before anything is written. */
function plan(pairs) {
  if (pairs === null || typeof pairs !== 'object' || typeof pairs[Symbol.iterator] !== 'function') {
    throw new TypeError('vintrel: convertMany takes an array of [input, output] pairs');
  }
  const jobs = [];
  for (const pair of pairs) {
    const [input, output] = Array.isArray(pair) ? pair : [pair && pair.input, pair && pair.output];
    jobs.push({ input: node.pathString(input, 'an input path'), output: node.pathString(output, 'an output path') });
  }
  const inputsByName = new Map();
  const inputsByFile = new Map();
  for (const { input } of jobs) {
    inputsByName.set(folded(input), input);
    const id = identity(input);
    if (id !== null && !inputsByFile.has(id)) inputsByFile.set(id, input);
  }
  const claimed = new Map();
  for (const { input, output } of jobs) {
    const key = folded(output);
    if (claimed.has(key)) {
      throw new Error(`vintrel: ${claimed.get(key)} and ${input} would both be converted into ${output}`);
    }
    claimed.set(key, input);
    const named = inputsByName.get(key) || inputsByFile.get(identity(output));
    if (named !== undefined) throw new Error(`vintrel: the output ${output} of ${input} is the input ${named}`);
  }
  return jobs;
}

function defaultWorkers() {
  const cpus = typeof os.availableParallelism === 'function' ? os.availableParallelism() : os.cpus().length;
  return Math.max(1, Math.min(cpus, 4));
}

/** See index.d.ts. */
async function convertMany(pairs, options = {}) {
  const jobs = plan(pairs);
  const workers = options.workers === undefined ? defaultWorkers() : options.workers;
  if (!Number.isInteger(workers) || workers < 1) throw new RangeError('vintrel: workers must be an integer of 1 or more');
  const reports = new Array(jobs.length);
  if (jobs.length === 0) return reports;
  const wasmModule = node.wasmModule().module;
  const threads = [];
  let next = 0;
  let done = 0;
  try {
    await new Promise((resolve, reject) => {
      const feed = (thread) => {
        if (next < jobs.length) {
          const index = next++;
          thread.postMessage({ index, ...jobs[index] });
        }
      };
      for (let i = 0; i < Math.min(workers, jobs.length); ++i) {
        const thread = new Worker(path.join(__dirname, 'worker.cjs'), { workerData: { wasmModule } });
        threads.push(thread);
        thread.on('message', (message) => {
          if (message.error) {
            reject(Object.assign(new Error(message.error.message), { stack: message.error.stack }));
            return;
          }
          if (!message.ready) {
            reports[message.index] = message.report;
            if (++done === jobs.length) {
              resolve();
              return;
            }
          }
          feed(thread);
        });
        thread.on('error', reject);
        thread.on('exit', (status) => {
          if (done < jobs.length) reject(new Error(`vintrel: a worker thread stopped (exit status ${status})`));
        });
      }
    });
  } finally {
    await Promise.all(threads.map((thread) => thread.terminate()));
  }
  return reports;
}

module.exports = { convertMany, plan };
