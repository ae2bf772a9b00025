'use strict';
// A worker thread of convertMany: converts the pairs it is sent, a parcel of them at a time,
// one after another, and answers each parcel with their reports. The markup of a file
// converted in memory is put in place by a thread of this one's own (writer.cjs) while the
// next file converts; a parcel is answered once all of its outputs are in place. Between two
// files this thread takes, without waiting, what the writer and the calling thread have sent
// (answers, parcels, the verdict of the check), so that it never stops converting to hear
// them. Ended, this thread ends the writer too, and whatever it left is removed as this
// thread's.
//
// A batch's files may convert while the batch is still being checked, but nothing is written
// until { writes: batch } says that it passed; { drop: batch } says that it was refused, and
// what was converted of it is given up unwritten.
const path = require('node:path');
const { MessageChannel, Worker, parentPort, receiveMessageOnPort, workerData } = require('node:worker_threads');
const node = require('./node.cjs');
const { changedRetries, convertPair, writeOut } = require('./batch.cjs');

/** The outputs sent to the writer in one message. */
const writesPerMessage = 16;
/**
 * The most outputs, and bytes of them, held in memory for the writer (while the batch is
 * checked, or while the writer is behind); the next file waits while there are more.
 */
const writesAhead = 512;
const bytesAhead = 64 << 20;

node.current(workerData && workerData.wasmModule);
const stop = workerData && workerData.stop;

const failure = (index, error) => ({ index, error: { message: error.message, stack: error.stack } });

const parcels = [];
/** What the writer has not answered yet, by request, and what is not sent to it yet. */
const writes = new Map();
let outbox = [];
let heldBytes = 0;
let working = false;
let nextRequest = 0;
/** The last batch whose outputs may be written, and the last one given up. */
let writable = 0;
let dropped = 0;
/** Called when writes may go on: the gate opened or closed for good, or room for more. */
let wake = null;
const woken = () => new Promise((resolve) => (wake = resolve));
const rouse = () => {
  if (wake !== null) {
    const resolve = wake;
    wake = null;
    resolve();
  }
};

// The writer's requests and answers go through a channel of their own, which this thread
// reads between files.
const { port1: writerPort, port2: writerEnd } = new MessageChannel();
const writer = new Worker(path.join(__dirname, 'writer.cjs'), { workerData: { port: writerEnd }, transferList: [writerEnd] });
// A writer that fails ends this thread: its files are then removed as this thread's.
writer.on('error', (error) => {
  throw error;
});
writer.on('exit', (status) => {
  throw new Error(`vintrel: the writing thread stopped (exit status ${status})`);
});
writerPort.on('message', takeAnswers);

/** What the writer answered: [{ id, failure }] or [{ id, error }]. */
function takeAnswers(answers) {
  for (const { id, failure: failed, error } of answers) {
    const { job, settle, bytes } = writes.get(id);
    writes.delete(id);
    heldBytes -= bytes;
    settleWrite(job, settle, failed, error);
  }
  if (!full()) rouse();
}

/**
 * The report of a file whose markup writeOut() handled: `failed` is what it returned, `error`
 * what it threw. An input replaced since it was read is converted again (a file of the
 * batch's parcel, before the next ones), until it has changed too often.
 */
function settleWrite(job, settle, failed, error) {
  if (error) return place(job, { index: job.index, error });
  if (failed !== null && failed.changed) {
    if (job.changes < changedRetries) {
      again.push({ ...job, changes: job.changes + 1 });
      if (!working) work();
      return undefined;
    }
    failed = { code: 11, reason: '' };
  }
  try {
    return place(job, { index: job.index, report: settle(failed) });
  } catch (thrown) {
    return place(job, failure(job.index, thrown));
  }
}

/** Gives a file of a parcel its result; the parcel is answered once all of them have one. */
function place(job, result) {
  const { parcel } = job;
  parcel.results[job.at] = result;
  --parcel.pending;
  answerWhenDone(parcel);
}

/** How often, in milliseconds, the worker looks for messages between files. */
const takeEvery = 0.2;
let nextTake = 0;

/** Takes what the writer and the calling thread have sent so far, without waiting. */
function takeWaiting() {
  nextTake = performance.now() + takeEvery;
  for (let got = receiveMessageOnPort(writerPort); got !== undefined; got = receiveMessageOnPort(writerPort)) takeAnswers(got.message);
  for (let got = receiveMessageOnPort(parentPort); got !== undefined; got = receiveMessageOnPort(parentPort)) onMessage(got.message);
}

const full = () => writes.size >= writesAhead || heldBytes >= bytesAhead;

/** Sends the outputs converted so far to the writer, or gives them up if their batch was. */
function send() {
  const sending = [];
  const kept = [];
  for (const request of outbox) {
    const { job, bytes } = writes.get(request.id);
    const { batch } = job.parcel;
    if (batch <= dropped) {
      writes.delete(request.id);
      heldBytes -= bytes;
      place(job, { index: job.index, notStarted: true });
    } else if (batch <= writable) sending.push(request);
    else kept.push(request);
  }
  outbox = kept;
  if (sending.length === 0) return;
  const transfer = [];
  for (const { write } of sending) {
    const { buffer, byteOffset, byteLength } = write.markup;
    // Handed over whole where the markup is a buffer of its own; else copied.
    if (byteOffset === 0 && byteLength === buffer.byteLength && !buffer.resizable) transfer.push(buffer);
  }
  writerPort.postMessage(sending, transfer);
}

function answerWhenDone(parcel) {
  if (parcel.sealed && parcel.pending === 0) parentPort.postMessage({ results: parcel.results });
}

/** Converts a file of a parcel (job: { parcel, at, index, input, output, prefix, changes }). */
async function convertJob(job) {
  const { parcel, index } = job;
  const { batch, skipExisting, utf8 } = parcel;
  let outcome = null;
  for (;;) {
    // A file given before the batch stopped is not started.
    if ((stop && Atomics.load(stop, 0) === 1) || batch <= dropped) break;
    try {
      outcome = convertPair(job.input, job.output, job.prefix, skipExisting, utf8, batch <= writable, job.changes);
    } catch (error) {
      outcome = { error };
    }
    if (!outcome.waitForWrites) break;
    outcome = null;
    await woken();
  }
  if (outcome === null) place(job, { index, notStarted: true });
  else if (outcome.error) place(job, failure(index, outcome.error));
  else if (outcome.write === undefined) place(job, { index, report: outcome });
  else if (parcels.length === 0 && batch <= writable) {
    // The last parcel given: its outputs are put in place here, as the batch ends once they
    // are (the writer, asleep by then, would first have to wake up for each).
    send();
    let failed = null;
    let error = null;
    try {
      failed = writeOut(outcome.write);
    } catch (thrown) {
      error = { message: thrown.message, stack: thrown.stack };
    }
    settleWrite(job, outcome.settle, failed, error);
  } else {
    const id = nextRequest++;
    const bytes = outcome.write.markup.length;
    writes.set(id, { job, settle: outcome.settle, bytes });
    heldBytes += bytes;
    outbox.push({ id, write: outcome.write });
    if (outbox.length >= writesPerMessage || full()) send();
  }
  if (performance.now() >= nextTake) takeWaiting();
  // With too many outputs held, the next file waits for room.
  while (full()) {
    send();
    await woken();
  }
}

/** Files to convert again, their input replaced since it was read. */
const again = [];

async function work() {
  working = true;
  while (again.length > 0 || parcels.length > 0) {
    if (again.length > 0) {
      await convertJob(again.shift());
      continue;
    }
    const { batch, jobs, skipExisting, utf8 } = parcels.shift();
    const parcel = { batch, skipExisting, utf8, results: new Array(jobs.length).fill(null), pending: jobs.length, sealed: false };
    for (let at = 0; at < jobs.length; ++at) {
      while (again.length > 0) await convertJob(again.shift());
      await convertJob({ parcel, at, changes: 0, ...jobs[at] });
    }
    send();
    parcel.sealed = true;
    answerWhenDone(parcel);
    takeWaiting();
  }
  working = false;
}

function onMessage(message) {
  if (message.writes !== undefined || message.drop !== undefined) {
    if (message.writes !== undefined) writable = Math.max(writable, message.writes);
    else dropped = Math.max(dropped, message.drop);
    send();
    rouse();
    return;
  }
  parcels.push(message);
  if (!working) work();
}

parentPort.on('message', onMessage);
parentPort.postMessage({ ready: true });
