'use strict';
// The thread behind a conversion stream: runs one vintrel() call whose input is a device that
// takes the bytes the stream was written, a block at a time, from a buffer shared with the
// stream's thread, waiting (Atomics.wait) while the buffer is empty and the input not ended,
// and whose output is a device that posts each block of markup back as it is written.
const { parentPort, workerData } = require('node:worker_threads');
const core = require('./core.cjs');
const codes = require('../dist/result-codes.cjs');
const createModule = require('../dist/vintrel-module.cjs');

const { wasmModule, shared, utf8 } = workerData;
// control[0]: bytes in the buffer not yet taken (0: empty); control[1]: 1 once the input ended.
const control = new Int32Array(shared, 0, 2);
const data = new Uint8Array(shared, 8);
let taken = 0; // bytes of the current fill already read

const { module: instance } = core.instantiateSync(createModule, wasmModule, codes);
const FS = instance.FS;
const inputId = FS.makedev(65, 0);
const outputId = FS.makedev(65, 1);
FS.registerDevice(inputId, {
  read(stream, heap, offset, length) {
    for (;;) {
      const filled = Atomics.load(control, 0);
      if (filled > 0) {
        const count = Math.min(length, filled - taken);
        new Uint8Array(heap.buffer, heap.byteOffset + offset, count).set(data.subarray(taken, taken + count));
        taken += count;
        if (taken === filled) {
          taken = 0;
          Atomics.store(control, 0, 0);
          parentPort.postMessage({ drained: true });
        }
        return count;
      }
      if (Atomics.load(control, 1) === 1) return 0;
      Atomics.wait(control, 0, 0);
    }
  },
  write() {
    throw new FS.ErrnoError(29);
  },
});
FS.registerDevice(outputId, {
  read() {
    return 0;
  },
  write(stream, heap, offset, length) {
    parentPort.postMessage({ output: heap.slice(offset, offset + length) });
    return length;
  },
});
FS.mkdev('/stream-input', 0o666, inputId);
FS.mkdev('/stream-output', 0o666, outputId);

const path = (text) => {
  const bytes = new TextEncoder().encode(text);
  const pointer = instance._malloc(bytes.length + 1);
  instance.HEAPU8.set(bytes, pointer);
  instance.HEAPU8[pointer + bytes.length] = 0;
  return pointer;
};
const convert = utf8 ? instance._vintrel_utf8 : instance._vintrel;
const code = convert(path('/stream-input'), path('/stream-output'));
parentPort.postMessage({ code });
