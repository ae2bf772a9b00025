'use strict';
// createConvertStream: a Transform stream for RTF arriving in chunks. The conversion runs on a
// worker thread of its own, reading what is written to the stream through a shared buffer of
// 1 MiB as the library asks for it, so memory stays the same whatever the document's length;
// the markup comes out in the blocks the library writes, byte for byte what convert() gives.
const path = require('node:path');
const { Transform } = require('node:stream');
const { Worker } = require('node:worker_threads');
const core = require('./core.cjs');
const node = require('./node.cjs');

const capacity = 1 << 20;

class ConvertStream extends Transform {
  constructor(options = {}) {
    super({ highWaterMark: options.highWaterMark });
    this.check = Boolean(options.check);
    this.shared = new SharedArrayBuffer(8 + capacity);
    this.control = new Int32Array(this.shared, 0, 2);
    this.data = new Uint8Array(this.shared, 8);
    this.drained = Promise.resolve();
    this.drain = null;
    /** { code, name } once the conversion is done. */
    this.result = null;
    /** The code, once the library has returned: what is written after that is dropped. */
    this.code = null;
    this.finished = new Promise((resolve, reject) => {
      this.finish = resolve;
      this.fail = reject;
    });
    this.finished.catch(() => {});
    this.worker = new Worker(path.join(__dirname, 'stream-worker.cjs'), { workerData: { wasmModule: node.wasmModule().module, shared: this.shared, utf8: Boolean(options.utf8) } });
    this.worker.on('message', (message) => {
      if (message.output) this.push(Buffer.from(message.output.buffer, message.output.byteOffset, message.output.byteLength));
      else if (message.drained) this.drain?.();
      else if (message.code !== undefined) {
        // A document that ends before its bytes do: the library reads no further, so the
        // fill waiting for its buffer to be taken goes on, and what follows is dropped.
        this.code = message.code;
        this.finish(message.code);
        this.drain?.();
      }
    });
    this.worker.on('error', (error) => {
      this.fail(error);
      this.destroy(error);
    });
    this.worker.on('exit', () => {
      if (this.code === null && !this.destroyed) this.destroy(new Error('vintrel: the conversion thread stopped'));
    });
  }

  /** Copies bytes into the shared buffer once the library has taken what was there. */
  async fill(bytes) {
    for (let at = 0; at < bytes.length; at += capacity) {
      await this.drained;
      if (this.code !== null) return;
      const piece = bytes.subarray(at, Math.min(bytes.length, at + capacity));
      this.drained = new Promise((resolve) => {
        this.drain = resolve;
      });
      this.data.set(piece);
      Atomics.store(this.control, 0, piece.length);
      Atomics.notify(this.control, 0);
    }
  }

  _transform(chunk, encoding, callback) {
    let bytes;
    try {
      bytes = typeof chunk === 'string' ? Buffer.from(chunk, encoding) : core.asBytes(chunk);
    } catch (error) {
      callback(error);
      return;
    }
    if (bytes.length === 0) {
      callback();
      return;
    }
    this.fill(bytes).then(() => callback(), callback);
  }

  _flush(callback) {
    this.drained
      .then(() => {
        if (this.code !== null) return this.finished;
        Atomics.store(this.control, 1, 1);
        Atomics.notify(this.control, 0);
        return this.finished;
      })
      .then(
        (code) => {
          // The markup the thread posted before its result is pushed before this runs.
          const { name, meaning } = node.current().converter.describe(code);
          this.result = { code, name };
          this.emit('result', this.result);
          this.worker.terminate();
          callback(this.check && code !== 0 ? new core.VintrelError(code, name, meaning) : null);
        },
        (error) => callback(error),
      );
  }

  _destroy(error, callback) {
    this.worker.terminate().then(() => callback(error), () => callback(error));
  }
}

/** See index.d.cts. */
function createConvertStream(options) {
  return new ConvertStream(options);
}

module.exports = { createConvertStream, ConvertStream };
