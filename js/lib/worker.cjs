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
const { convertPair, writeOut } = require('./batch.cjs');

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
    const { parcel, at, index, settle, bytes } = writes.get(id);
    writes.delete(id);
    heldBytes -= bytes;
    if (error) parcel.results[at] = { index, error };
    else {
      try {
        parcel.results[at] = { index, report: settle(failed) };
      } catch (thrown) {
        parcel.results[at] = failure(index, thrown);
      }
    }
    --parcel.writing;
    answerWhenDone(parcel);
  }
  if (!full()) rouse();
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
    const { batch } = writes.get(request.id).parcel;
    if (batch <= dropped) {
      const { parcel, at, index, bytes } = writes.get(request.id);
      writes.delete(request.id);
      heldBytes -= bytes;
      parcel.results[at] = { index, notStarted: true };
      --parcel.writing;
      answerWhenDone(parcel);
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
  if (parcel.sealed && parcel.writing === 0) parentPort.postMessage({ results: parcel.results });
}

async function work() {
  working = true;
  while (parcels.length > 0) {
    const { batch, jobs, skipExisting, utf8 } = parcels.shift();
    const parcel = { batch, results: [], writing: 0, sealed: false };
    for (const { index, input, output, prefix } of jobs) {
      let outcome = null;
      for (;;) {
        // A file given before the batch stopped is not started.
        if ((stop && Atomics.load(stop, 0) === 1) || batch <= dropped) break;
        try {
          outcome = convertPair(input, output, prefix, skipExisting, utf8, batch <= writable);
        } catch (error) {
          outcome = { error };
        }
        if (!outcome.waitForWrites) break;
        outcome = null;
        await woken();
      }
      if (outcome === null) parcel.results.push({ index, notStarted: true });
      else if (outcome.error) parcel.results.push(failure(index, outcome.error));
      else if (outcome.write === undefined) parcel.results.push({ index, report: outcome });
      else if (parcels.length === 0 && batch <= writable) {
        // The last parcel given: its outputs are put in place here, as the batch ends once they
        // are (the writer, asleep by then, would first have to wake up for each).
        send();
        try {
          parcel.results.push({ index, report: outcome.settle(writeOut(outcome.write)) });
        } catch (error) {
          parcel.results.push(failure(index, error));
        }
      } else {
        const id = nextRequest++;
        const bytes = outcome.write.markup.length;
        writes.set(id, { parcel, at: parcel.results.push(null) - 1, index, settle: outcome.settle, bytes });
        heldBytes += bytes;
        ++parcel.writing;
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
