'use strict';
// The module in Node: one instance per thread, made on first use from the .wasm beside this
// package (the SIMD build where the runtime has SIMD, otherwise the scalar one), with the real
// file system mounted inside the module's own, so that vintrel() reads and writes real files in
// its own blocks, a block at a time.
const fs = require('node:fs');
const path = require('node:path');
const core = require('./core.cjs');
const codes = require('../dist/result-codes.cjs');
const createModule = require('../dist/vintrel-module.cjs');

const hostMount = '/host';
const distFolder = path.join(__dirname, '..', 'dist');

/** "simd" or "scalar": VINTREL_WASM chooses, else the runtime's support for SIMD. */
function chosenVariant() {
  const asked = process.env.VINTREL_WASM;
  if (asked === 'simd' || asked === 'scalar') return asked;
  if (asked) throw new Error(`vintrel: VINTREL_WASM must be "simd" or "scalar", not ${JSON.stringify(asked)}`);
  return core.simdSupported() ? 'simd' : 'scalar';
}

let compiled = null;
let instance = null;

/** The compiled WebAssembly.Module, shared by the instances of this thread. */
function wasmModule() {
  if (compiled === null) {
    const variant = chosenVariant();
    compiled = { variant, module: new WebAssembly.Module(fs.readFileSync(path.join(distFolder, `vintrel-${variant}.wasm`))) };
  }
  return compiled;
}

/** A new instance of a compiled module, with the real file system mounted in its own. */
function instantiateMounted(compiledModule) {
  const made = core.instantiateSync(createModule, compiledModule, codes);
  made.module.FS.mkdir(hostMount);
  made.module.FS.mount(made.module.NODEFS, { root: path.parse(process.cwd()).root }, hostMount);
  return made;
}

/** This thread's instance: { module, converter, variant }. */
function current(given) {
  if (instance === null) {
    const chosen = given ? { variant: 'given', module: given } : wasmModule();
    instance = { ...instantiateMounted(chosen.module), variant: chosen.variant };
  }
  return instance;
}

/**
 * A separate instance of one build ("simd" or "scalar"), with convert and convertFile of its
 * own: for tests and benchmarks that hold the two builds against each other.
 */
function instantiateVariant(variant) {
  const compiledModule = new WebAssembly.Module(fs.readFileSync(path.join(distFolder, `vintrel-${variant}.wasm`)));
  const { converter } = instantiateMounted(compiledModule);
  return {
    variant,
    convert: (data, options) => converter.convert(data, options),
    convertFile: (inputPath, outputPath, options) => convertFileOn(converter, inputPath, outputPath, options),
  };
}

/** Accepts a string, a Buffer or a file: URL, as node:fs does; NUL characters are refused. */
function pathString(given, what) {
  let text = given;
  if (given instanceof URL) text = require('node:url').fileURLToPath(given);
  else if (given instanceof Uint8Array) text = Buffer.from(given.buffer, given.byteOffset, given.byteLength).toString();
  if (typeof text !== 'string') {
    throw new TypeError(`vintrel: ${what} must be a path (a string, a Buffer or a file URL), not ${given === null ? 'null' : typeof given}`);
  }
  if (text.includes('\0')) throw new TypeError(`vintrel: ${what} must not hold a NUL character`);
  return text;
}

/**
 * The path inside the module's file system that names the same file. Links are resolved here,
 * by the host, since the module would read a link's target against its own root: the path
 * itself where it exists; else, for a dangling link, what it points to, as the system follows
 * it when it creates the file; else its folder with the last name added.
 */
function hostPath(given) {
  let resolved = path.resolve(given);
  try {
    resolved = fs.realpathSync.native(resolved);
  } catch {
    for (let hops = 0; hops < 40; ++hops) {
      let target;
      try {
        target = fs.readlinkSync(resolved);
      } catch {
        break; // not a link
      }
      resolved = path.resolve(path.dirname(resolved), target);
    }
    try {
      resolved = path.join(fs.realpathSync.native(path.dirname(resolved)), path.basename(resolved));
    } catch {
      // Left as it is: opening it fails, with the library's own result code.
    }
  }
  const root = path.parse(resolved).root;
  return path.posix.join(hostMount, ...resolved.slice(root.length).split(path.sep));
}

/** See index.d.cts. */
function convert(data, options) {
  return current().converter.convert(data, options);
}

/** See index.d.cts. */
function convertFile(inputPath, outputPath, options) {
  return convertFileOn(current().converter, inputPath, outputPath, options);
}

/**
 * Files up to this size are read whole and converted in memory, their markup written at once:
 * for small files, the module's file system costs more than the conversion.
 */
const wholeFileLimit = 1 << 20;

/**
 * Converts a small regular file in memory, with the library's checks of the two files: its
 * code, or null where the library should see the files itself (an input it cannot open, a
 * large file, anything but a regular file, a failed read).
 */
function convertWhole(converter, input, output, utf8) {
  let descriptor;
  try {
    descriptor = fs.openSync(input, 'r');
  } catch {
    return null;
  }
  let bytes;
  try {
    const info = fs.fstatSync(descriptor);
    if (!info.isFile() || info.size > wholeFileLimit) return null;
    let existing = null;
    try {
      existing = fs.statSync(output);
    } catch {
      // Not there yet.
    }
    // The output is the input, by any name, or a folder: neither file is touched.
    if (existing !== null && ((existing.dev === info.dev && existing.ino === info.ino) || existing.isDirectory())) return 9;
    bytes = Buffer.allocUnsafe(info.size + 1);
    let length = 0;
    for (;;) {
      if (length === bytes.length) {
        if (bytes.length > 2 * wholeFileLimit) return null; // it grows as it is read
        const grown = Buffer.allocUnsafe(bytes.length * 2);
        bytes.copy(grown, 0, 0, length);
        bytes = grown;
      }
      const count = fs.readSync(descriptor, bytes, length, bytes.length - length, null);
      if (count === 0) break;
      length += count;
    }
    bytes = bytes.subarray(0, length);
  } catch {
    return null;
  } finally {
    fs.closeSync(descriptor);
  }
  const { code, output: markup } = converter.convert(bytes, { utf8 });
  let target;
  try {
    target = fs.openSync(output, 'w', 0o666);
  } catch {
    return 9;
  }
  try {
    for (let at = 0; at < markup.length; ) at += fs.writeSync(target, markup, at, markup.length - at);
  } catch {
    return 10;
  } finally {
    fs.closeSync(target);
  }
  return code;
}

function convertFileOn(converter, inputPath, outputPath, options = {}) {
  const input = pathString(inputPath, 'the input path');
  const output = pathString(outputPath, 'the output path');
  converter.refuseReentry();
  const utf8 = Boolean(options.utf8);
  let code = convertWhole(converter, input, output, utf8);
  if (code === null) code = converter.convertPaths(hostPath(input), hostPath(output), utf8);
  const { name, meaning } = converter.describe(code);
  if (options.check && code !== 0) {
    const failure = require('./reasons.cjs').explain(code, input, output);
    throw new core.VintrelError(code, name, meaning, failure);
  }
  return { code, name };
}

module.exports = { current, wasmModule, instantiateVariant, convert, convertFile, pathString, codes, wholeFileLimit };
