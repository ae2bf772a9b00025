'use strict';
// The conversion code that Node and browsers share: one instance of the WebAssembly module and
// the calls of its one exported function, vintrel(inputPath, outputPath). A document in memory
// is read through a character device of emscripten's file system whose reads copy straight from
// the caller's bytes into the module's memory, and the markup is written through another that
// appends to one growing buffer: nothing is copied whole on the way in, and nothing stays in
// the module's file system afterwards. This file uses no require(); scripts/build.mjs also
// makes an ES module of it.

/**
 * A tiny module with a memory, whose one function copies within it (memory.copy, of the bulk
 * memory instructions) and uses a 128-bit SIMD instruction: valid only where the runtime has
 * both, as the SIMD build of the module needs.
 */
const simdProbe = new Uint8Array([
  0, 97, 115, 109, 1, 0, 0, 0, 1, 5, 1, 96, 0, 1, 123, 3, 2, 1, 0, 5, 3, 1, 0, 1, 10, 20, 1, 18,
  0, 65, 0, 65, 0, 65, 0, 252, 10, 0, 0, 65, 0, 253, 15, 253, 98, 11,
]);

/** True when this runtime runs WebAssembly's 128-bit SIMD and bulk memory instructions. */
function simdSupported() {
  try {
    return typeof WebAssembly === 'object' && WebAssembly.validate(simdProbe);
  } catch {
    return false;
  }
}

/** The result codes by number: [{ code, name, meaning }]. */
function resultNames(codes) {
  const byCode = new Map();
  for (const entry of codes) byCode.set(entry.code, entry);
  return byCode;
}

/**
 * A path between single quotes, as the command-line tool shows it: quotes, backslashes and
 * control characters written as C escapes, so that a name cannot break a message.
 */
function quote(path) {
  let quoted = "'";
  for (const character of String(path)) {
    const value = character.codePointAt(0);
    if (character === "'" || character === '\\') quoted += `\\${character}`;
    else if (character === '\n') quoted += '\\n';
    else if (character === '\t') quoted += '\\t';
    else if (value < 0x20 || value === 0x7f) quoted += `\\x${value.toString(16).padStart(2, '0')}`;
    else quoted += character;
  }
  return `${quoted}'`;
}

/**
 * A conversion whose result was not 0, raised when the caller asked for a check. Its message
 * is the line the command-line tool writes for the same failure, such as
 * 'nope.rtf': No such file or directory (ResultInputOpenFailed, 8).
 */
class VintrelError extends Error {
  constructor(code, name, meaning, details = {}) {
    const words = details.reason || meaning;
    const about = details.path !== undefined ? `${quote(details.path)}${details.sameFile ? ' ' : ': '}` : 'document in memory: ';
    super(`${about}${words} (${name}, ${code})`);
    /** The result code of the library. */
    this.code = code;
    /** Its name, as in vintrel.h (such as "ResultUnclosedGroup"). */
    this.name = name;
    /** What it means. */
    this.meaning = meaning;
    /** Why it failed, in words: the system's reason where one was found, else the meaning. */
    this.reason = words;
    /** The file the failure is about, for a conversion of files. */
    this.path = details.path;
    /** For a document in memory, the markup written before the failure. */
    this.output = details.output;
  }
}

/** True when buffer was detached (transferred): its bytes are gone. */
function detached(buffer) {
  if (typeof buffer.detached === 'boolean') return buffer.detached;
  if (buffer.byteLength !== 0 || (typeof SharedArrayBuffer === 'function' && buffer instanceof SharedArrayBuffer)) return false;
  try {
    new Uint8Array(buffer);
    return false;
  } catch {
    return true;
  }
}

/**
 * The bytes of a Uint8Array, any other ArrayBufferView, an ArrayBuffer or a SharedArrayBuffer,
 * without a copy. A detached buffer, or a view on one, is refused: its bytes are gone, and
 * converting it as an empty document would hide that.
 */
function asBytes(data) {
  if (ArrayBuffer.isView(data)) {
    if (detached(data.buffer)) throw new TypeError('vintrel: the document is a view on a detached ArrayBuffer');
    return data instanceof Uint8Array ? data : new Uint8Array(data.buffer, data.byteOffset, data.byteLength);
  }
  const shared = typeof SharedArrayBuffer === 'function' && data instanceof SharedArrayBuffer;
  if (data instanceof ArrayBuffer || shared) {
    if (detached(data)) throw new TypeError('vintrel: the document is a detached ArrayBuffer');
    return new Uint8Array(data);
  }
  const kind = data === null ? 'null' : typeof data;
  throw new TypeError(`vintrel: the document must be a Uint8Array, an ArrayBufferView, an ArrayBuffer or a SharedArrayBuffer, not ${kind}`);
}

/** True where ArrayBuffers can grow in place (resizable ArrayBuffers). */
const growable = typeof ArrayBuffer === 'function' && typeof ArrayBuffer.prototype.resize === 'function';
/** The largest block of markup kept from one conversion for the next. */
const keptBlock = 1 << 24;
/** The most a first block of markup may grow to in place. */
const growableLimit = 2 ** 32 - 1;

const inputDevice = '/vintrel-input';
const outputDevice = '/vintrel-output';
const deviceMajor = 64;
const progressStep = 1 << 20;

class Converter {
  /**
   * module: an emscripten module object already instantiated (its FS and _vintrel ready);
   * codes: the rows of the result-code table.
   */
  constructor(module, codes) {
    this.module = module;
    this.codes = resultNames(codes);
    this.input = null;
    this.inputRead = 0;
    this.onProgress = null;
    this.nextProgress = 0;
    /** The block the markup goes into, and the full blocks before it. */
    this.output = this.firstBlock(1 << 16);
    this.outputLength = 0;
    this.filled = [];
    this.filledLength = 0;
    this.busy = false;
    /** What a callback of the devices threw during the running call, thrown once it ends. */
    this.thrown = null;

    const FS = module.FS;
    const self = this;
    const inputId = FS.makedev(deviceMajor, 0);
    const outputId = FS.makedev(deviceMajor, 1);
    FS.registerDevice(inputId, {
      read(stream, heap, offset, length, position) {
        const source = self.input;
        if (source === null || self.thrown !== null) return 0;
        const count = Math.max(0, Math.min(length, source.length - position));
        if (count > 0) {
          new Uint8Array(heap.buffer, heap.byteOffset + offset, count).set(source.subarray(position, position + count));
        }
        self.inputRead = position + count;
        if (self.onProgress !== null && self.inputRead >= self.nextProgress) {
          self.nextProgress = self.inputRead + progressStep;
          // An exception must not cross the module's frames: the library would never close its
          // files. It ends the reading as a failed read, and convert() throws it once the call
          // has returned.
          try {
            self.onProgress(self.inputRead, source.length);
          } catch (error) {
            self.thrown = { error };
            throw new FS.ErrnoError(29);
          }
        }
        return count;
      },
      write() {
        throw new FS.ErrnoError(29); // EIO: the input is read only
      },
    });
    FS.registerDevice(outputId, {
      read() {
        return 0;
      },
      write(stream, heap, offset, length) {
        try {
          self.collect(new Uint8Array(heap.buffer, heap.byteOffset + offset, length));
        } catch (error) {
          // No room for the markup in this runtime: a failed write, thrown after the call.
          if (self.thrown === null) self.thrown = { error };
          throw new FS.ErrnoError(29);
        }
        return length;
      },
    });
    FS.mkdev(inputDevice, 0o666, inputId);
    FS.mkdev(outputDevice, 0o666, outputId);
    this.inputPath = this.cString(inputDevice);
    this.outputPath = this.cString(outputDevice);
  }

  /**
   * A new first block for the markup of `size` bytes: where the runtime has resizable
   * ArrayBuffers, one that grows in place (its pages taken only as they are written), so that
   * the markup is never copied on the way.
   */
  firstBlock(size) {
    if (growable) {
      try {
        return new Uint8Array(new ArrayBuffer(size, { maxByteLength: growableLimit }));
      } catch {
        // No room to reserve: plain blocks.
      }
    }
    return new Uint8Array(size);
  }

  /**
   * Appends markup the library wrote. The first block grows in place where it can; else a full
   * block is kept in a list and the next one is as large as all before it, so that the markup
   * is copied once here and once into the result, never moved as a growing buffer would be.
   */
  collect(bytes) {
    let at = 0;
    while (at < bytes.length) {
      if (this.outputLength === this.output.length) {
        const buffer = this.output.buffer;
        const wanted = Math.min(growableLimit, Math.max(2 * buffer.byteLength, this.outputLength + bytes.length - at));
        let grown = false;
        if (this.filled.length === 0 && buffer.resizable && wanted > buffer.byteLength) {
          try {
            buffer.resize(wanted); // the view on it follows
            grown = true;
          } catch {
            // Out of room: on in plain blocks.
          }
        }
        if (!grown) {
          this.filled.push(new Uint8Array(buffer, this.output.byteOffset, this.outputLength));
          this.filledLength += this.outputLength;
          this.output = new Uint8Array(Math.max(1 << 20, this.filledLength));
          this.outputLength = 0;
        }
      }
      const count = Math.min(bytes.length - at, this.output.length - this.outputLength);
      this.output.set(at === 0 && count === bytes.length ? bytes : bytes.subarray(at, at + count), this.outputLength);
      this.outputLength += count;
      at += count;
    }
  }

  /**
   * The markup collected, in a Uint8Array of its own: the block itself where it is one large
   * block at least half full (the next call gets a new one), else a copy of exactly its length;
   * a block up to 16 MiB is kept for the next call, whose markup then goes into memory already
   * in use, which is faster than new memory is.
   */
  takeOutput() {
    const total = this.filledLength + this.outputLength;
    let result;
    if (this.filled.length === 0 && this.outputLength > keptBlock && this.outputLength >= this.output.length / 2) {
      // (Not cut to the markup's length: a resizable buffer that shrinks fills what it drops,
      // taking pages it never used. Its pages past the markup were never written.)
      // Handed out on a buffer of fixed length where the runtime can make one: browsers'
      // TextDecoder and Blob refuse a view on a resizable buffer.
      const buffer = this.output.buffer;
      const fixed = buffer.resizable && typeof buffer.transferToFixedLength === 'function' ? buffer.transferToFixedLength() : buffer;
      result = new Uint8Array(fixed, 0, this.outputLength);
      this.output = this.firstBlock(1 << 16);
    } else {
      result = new Uint8Array(total);
      let at = 0;
      for (const block of this.filled) {
        result.set(block, at);
        at += block.length;
      }
      result.set(this.output.subarray(0, this.outputLength), at);
    }
    this.clearOutput();
    return result;
  }

  /** Drops what was collected; a block grown for a large document is not kept. */
  clearOutput() {
    this.filled = [];
    this.filledLength = 0;
    this.outputLength = 0;
    if (this.output.length > keptBlock) this.output = this.firstBlock(1 << 16);
  }

  /** A NUL-terminated UTF-8 copy of text in the module's memory; free it with _free. */
  cString(text) {
    const bytes = new TextEncoder().encode(text);
    if (bytes.includes(0)) throw new TypeError('vintrel: a path must not hold a NUL character');
    const pointer = this.module._malloc(bytes.length + 1);
    if (pointer === 0) throw new RangeError('vintrel: out of memory for a path');
    const heap = this.module.HEAPU8;
    heap.set(bytes, pointer);
    heap[pointer + bytes.length] = 0;
    return pointer;
  }

  /** The entry of the result-code table for a code ({ code, name, meaning }). */
  describe(code) {
    return this.codes.get(code) || { code, name: `Result${code}`, meaning: 'a result code newer than this package' };
  }

  /**
   * Runs vintrel() on two paths of the module's file system, or vintrel_utf8() with utf8;
   * returns its result code.
   */
  convertPaths(inputPath, outputPath, utf8 = false) {
    this.refuseReentry();
    const input = this.cString(inputPath);
    try {
      const output = this.cString(outputPath);
      try {
        return this.call(input, output, utf8);
      } finally {
        this.module._free(output);
      }
    } finally {
      this.module._free(input);
    }
  }

  /** Refuses a call made while one runs (from onProgress), before it changes anything. */
  refuseReentry() {
    if (this.busy) throw new Error('vintrel: a conversion is already running on this thread (called from onProgress?)');
  }

  call(input, output, utf8 = false) {
    this.refuseReentry();
    this.busy = true;
    this.thrown = null;
    try {
      return utf8 ? this.module._vintrel_utf8(input, output) : this.module._vintrel(input, output);
    } finally {
      this.busy = false;
      this.closeDevices();
    }
  }

  /**
   * Closes what is still open on the two devices: nothing after a call that returned, but a
   * call that an exception ended (a trap of the module) leaves its streams open, and the
   * module's table of open files would fill up.
   */
  closeDevices() {
    const FS = this.module.FS;
    for (const stream of FS.streams) {
      if (stream && (stream.path === inputDevice || stream.path === outputDevice)) {
        try {
          FS.close(stream);
        } catch {
          // Closed already.
        }
      }
    }
  }

  /**
   * Converts an RTF document held in memory: { code, name, output }, the markup's bytes in a
   * Uint8Array of their own. With check, a result other than 0 throws a VintrelError instead,
   * whose output holds the markup written before the failure. With utf8, the UTF-8 form of the
   * markup (vintrel_utf8): the text and the font names decoded into UTF-8.
   */
  convert(data, options = {}) {
    this.refuseReentry();
    const bytes = asBytes(data);
    const { check = false, onProgress = null, utf8 = false } = options;
    if (onProgress !== null && typeof onProgress !== 'function') {
      throw new TypeError('vintrel: onProgress must be a function');
    }
    this.input = bytes;
    this.inputRead = 0;
    this.onProgress = onProgress;
    this.nextProgress = progressStep;
    this.clearOutput();
    // The markup of most documents is about as long as their RTF or shorter: a first block of
    // that much spares most of the copies into further blocks.
    if (!this.output.buffer.resizable && bytes.length + (1 << 16) > this.output.length) this.output = this.firstBlock(bytes.length + (1 << 16));
    let code;
    let output;
    try {
      code = this.call(this.inputPath, this.outputPath, Boolean(utf8));
      if (this.thrown !== null) throw this.thrown.error;
      output = this.takeOutput();
    } finally {
      this.input = null;
      this.onProgress = null;
      this.thrown = null;
      this.clearOutput();
    }
    if (onProgress !== null) onProgress(this.inputRead, bytes.length);
    const { name, meaning } = this.describe(code);
    if (check && code !== 0) throw new VintrelError(code, name, meaning, { output });
    return { code, name, output };
  }
}

/**
 * Makes an instance of the module synchronously from a compiled WebAssembly.Module (allowed in
 * Node and in workers; browsers refuse large modules on their main thread).
 */
function instantiateSync(createModule, wasmModule, codes) {
  const module = {
    noInitialRun: true,
    print() {},
    printErr() {},
    instantiateWasm(imports, receive) {
      const instance = new WebAssembly.Instance(wasmModule, imports);
      receive(instance, wasmModule);
      return instance.exports;
    },
  };
  createModule(module);
  if (typeof module._vintrel !== 'function' || !module.FS) throw new Error('vintrel: the module did not start');
  return { module, converter: new Converter(module, codes) };
}

/** The same, asynchronously, as everywhere else. */
async function instantiate(createModule, wasmModule, codes) {
  const module = {
    noInitialRun: true,
    print() {},
    printErr() {},
    instantiateWasm(imports, receive) {
      WebAssembly.instantiate(wasmModule, imports).then((instance) => receive(instance, wasmModule));
      return {};
    },
  };
  await createModule(module);
  return { module, converter: new Converter(module, codes) };
}

module.exports = { VintrelError, Converter, quote, resultNames, simdSupported, asBytes, instantiateSync, instantiate };
