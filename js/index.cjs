'use strict';
// vintrel for Node: convert() for a document in memory, convertFile() for real files,
// convertMany() for many files on worker threads and createConvertStream() for RTF that arrives
// in chunks. See index.d.cts and README.md.
const core = require('./lib/core.cjs');
const node = require('./lib/node.cjs');
const { convertMany } = require('./lib/pool.cjs');
const { createConvertStream } = require('./lib/stream.cjs');
const { BatchRefused } = require('./lib/plan.cjs');

/** The library's result codes: [{ code, name, meaning }], in the order of their numbers. */
const resultCodes = Object.freeze(node.codes.map(({ code, name, meaning }) => Object.freeze({ code, name, meaning })));

/** Which build of the module this thread runs: "simd" or "scalar". */
function wasmVariant() {
  return node.current().variant;
}

module.exports = {
  convert: node.convert,
  convertFile: node.convertFile,
  convertMany,
  createConvertStream,
  resultCodes,
  VintrelError: core.VintrelError,
  BatchRefused,
  wasmVariant,
};
