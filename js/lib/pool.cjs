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

/**
 * The pairs of either form of the call, { pairs, folder } (the output folder of the second
 * form, else null); throws on what is not a call of either form.
 */
function plan(first, second, third) {
  if (first === null || typeof first !== 'object' || typeof first[Symbol.iterator] !== 'function' || isPath(first)) {
    throw new TypeError('vintrel: convertMany takes an array of [input, output] pairs, or of inputs and an output folder');
  }
  if (isPath(second)) {
    const options = third || {};
    const suffix = options.suffix === undefined ? '.txt' : options.suffix;
    if (typeof suffix !== 'string') throw new TypeError('vintrel: suffix must be a string');
    const folder = node.pathString(second, 'the output folder');
    const inputs = Array.from(first, (input) => node.pathString(input, 'an input path'));
    return { pairs: planInputs(inputs, folder, suffix), folder };
  }
  const pairs = [];
  for (const pair of first) {
    const [input, output] = Array.isArray(pair) ? pair : [pair && pair.input, pair && pair.output];
    pairs.push([node.pathString(input, 'an input path'), node.pathString(output, 'an output path')]);
  }
  return { pairs, folder: null };
}

/** Refuses, with a BatchRefused, a planned batch that would lose data. */
function check({ pairs, folder }) {
  const lines = collisions(pairs);
  if (lines.length > 0) throw new BatchRefused(lines);
  if (folder !== null) checkOutputFolder(folder);
}

/** The options of either form: the object after the pairs, or after the output folder. */
function optionsOf(second, third) {
  return (isPath(second) ? third : second) || {};
}

/**
 * Threads kept between batches, each with its instance of the module, so that a batch of a
 * few small files does not pay for starting them: { thread, stop, module }. They do not keep
 * the process alive.
 */
const idle = [];

function takeThread(wasmModule) {
  while (idle.length > 0) {
    const kept = idle.pop();
    kept.thread.off('error', kept.drop).off('exit', kept.drop);
    if (kept.module === wasmModule) {
      kept.thread.ref();
      Atomics.store(kept.stop, 0, 0);
      return { thread: kept.thread, stop: kept.stop, module: kept.module, ready: true };
    }
    kept.thread.terminate();
  }
  const stop = new Int32Array(new SharedArrayBuffer(4));
  return { thread: new Worker(path.join(__dirname, 'worker.cjs'), { workerData: { wasmModule, stop } }), stop, module: wasmModule, ready: false };
}

function keepThread({ thread, stop, module, listeners }) {
  for (const [event, listener] of listeners) thread.off(event, listener);
  const kept = { thread, stop, module };
  kept.drop = () => {
    const at = idle.indexOf(kept);
    if (at >= 0) idle.splice(at, 1);
  };
  thread.on('error', kept.drop);
  thread.on('exit', kept.drop);
  thread.unref();
  idle.push(kept);
}

/** See index.d.cts. */
/** The number of the last batch started, counted across batches for the threads kept. */
let batches = 0;

async function convertMany(first, second, third) {
  const planned = plan(first, second, third);
  const jobs = planned.pairs.map(([input, output]) => ({ input, output }));
  const options = optionsOf(second, third);
  const asked = options.workers === undefined ? defaultWorkers() : options.workers;
  if (!Number.isInteger(asked) || asked < 1 || asked > maxWorkers) {
    throw new RangeError(`vintrel: workers must be a whole number from 1 to ${maxWorkers}`);
  }
  const skipExisting = Boolean(options.skipExisting);
  const utf8 = Boolean(options.utf8);
  const reports = [];
  if (jobs.length === 0) {
    check(planned);
    return reports;
  }
  const batch = ++batches;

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

  // Each thread has up to eight parcels of files at a time (a single thread 64, as nothing is
  // shared out), so that it never waits for the next: a parcel is answered once its outputs
  // are in place, and while the batch is checked nothing feeds it. A parcel holds several
  // small files (one message for them), fewer as the last files are shared out among several
  // threads, and a flag the thread shares stops it from starting a file it was given once the
  // batch stops.
  const depth = count === 1 ? 64 : 8;
  // (A single thread's last parcel is small: its outputs the thread puts in place itself.)
  const parcelOf = () => (count === 1 ? (jobs.length - next > 32 ? 16 : 4) : Math.max(1, Math.min(16, Math.floor((jobs.length - next) / (4 * count)))));
  const finished = new Promise((resolve) => {
    const settle = () => {
      if (slots.every((slot) => slot.gone || slot.running.size === 0)) resolve();
    };
    const feed = (slot) => {
      while (stopping === null && interrupted === 0 && next < jobs.length && slot.parcels < depth) {
        const parcel = [];
        for (let size = parcelOf(); size > 0 && next < jobs.length; --size) {
          const index = next++;
          const job = jobs[index];
          const prefix = temporaryPrefix(path.resolve(job.output));
          slot.running.set(index, prefix);
          parcel.push({ index, input: job.input, output: job.output, prefix });
        }
        ++slot.parcels;
        slot.thread.postMessage({ batch, jobs: parcel, skipExisting, utf8 });
      }
      settle();
    };
    const halt = () => slots.forEach((slot) => Atomics.store(slot.stop, 0, 1));
    const lost = (slot, error) => {
      // A thread that is gone cannot finish its files: what it left is removed.
      if (slot.gone || done) return;
      slot.gone = true;
      for (const prefix of slot.running.values()) if (prefix) removeLeft(prefix); // (none for a thread not ready yet)
      slot.running.clear();
      if (stopping === null) stopping = error;
      halt();
      settle();
    };
    for (let i = 0; i < count; ++i) {
      const taken = takeThread(wasmModule);
      const slot = { ...taken, running: new Map(taken.ready ? [] : [[-1, null]]), parcels: 0, gone: false };
      slots.push(slot);
      const onMessage = (message) => {
        if (message.ready) slot.running.delete(-1);
        else {
          --slot.parcels;
          for (const result of message.results) {
            const prefix = slot.running.get(result.index);
            slot.running.delete(result.index);
            if (result.error) {
              if (prefix) removeLeft(prefix);
              if (stopping === null) stopping = Object.assign(new Error(result.error.message), { stack: result.error.stack });
              halt();
            } else if (result.report) {
              const { input, output } = jobs[result.index];
              reports[result.index] = { input, output, ...result.report };
            }
          }
        }
        feed(slot);
      };
      const onError = (error) => lost(slot, error);
      const onExit = (status) => lost(slot, new Error(`vintrel: a worker thread stopped (exit status ${status})`));
      slot.listeners = [['message', onMessage], ['error', onError], ['exit', onExit]];
      for (const [event, listener] of slot.listeners) slot.thread.on(event, listener);
      if (taken.ready) feed(slot);
    }
    interrupt = () => {
      ++interrupted;
      halt();
      if (interrupted > 1) {
        // A second interrupt does not wait: the running files are rolled back.
        for (const slot of slots) {
          const prefixes = [...slot.running.values()].filter(Boolean);
          slot.running.clear();
          slot.gone = true;
          slot.thread.terminate().then(() => prefixes.forEach(removeLeft));
        }
      }
      settle();
    };
  });
  // The threads convert while the batch is checked; nothing is written until it has passed.
  let refusal = null;
  try {
    check(planned);
  } catch (error) {
    refusal = error;
  }
  if (refusal === null) {
    // The temporaries that ended runs of this host left in the folders this one writes.
    const problems = [];
    for (const folder of new Set(jobs.map((job) => path.dirname(path.resolve(job.output))))) problems.push(...removeStale(folder));
    for (const line of problems) process.emitWarning(line, 'VintrelWarning');
    for (const slot of slots) slot.thread.postMessage({ writes: batch });
  } else {
    stopping = refusal;
    for (const slot of slots) {
      Atomics.store(slot.stop, 0, 1);
      slot.thread.postMessage({ drop: batch });
    }
  }
  const onInterrupt = () => interrupt();
  process.on('SIGINT', onInterrupt);
  try {
    await finished;
  } finally {
    done = true;
    process.removeListener('SIGINT', onInterrupt);
    const healthy = stopping === null && interrupted === 0;
    const ending = [];
    for (const slot of slots) {
      if (healthy && !slot.gone && slot.running.size === 0 && idle.length < usableCpus()) keepThread(slot);
      else ending.push(slot);
    }
    await Promise.all(ending.map((slot) => slot.thread.terminate()));
    for (const slot of ending) for (const prefix of slot.running.values()) if (prefix) removeLeft(prefix);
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

module.exports = { convertMany, plan, check, maxWorkers };
