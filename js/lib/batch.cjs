'use strict';
// One file of a batch, as the command-line tool converts it: into a new temporary file beside
// the output, renamed to the output when the conversion is done, so that an output is whole or
// absent under its name. An input that cannot be opened, an output that cannot be made, and a
// failed read or write leave no output; a document with a fault in its structure keeps the
// markup written up to the fault, as a single conversion does.
const fs = require('node:fs');
const path = require('node:path');
const { threadId } = require('node:worker_threads');
const node = require('./node.cjs');

const tempMarker = '.vintrel-tmp.';
/** The longest part of an output's name kept in its temporary name. */
const tempNameKept = 160;
const noOutput = new Set([8, 9, 10, 11]);
let tempCounter = 0;

/** Creates a new, empty file beside target; returns its path. */
function temporaryBeside(target) {
  const folder = path.dirname(target);
  const name = path.basename(target).slice(0, tempNameKept);
  for (let attempt = 0; attempt < 100; ++attempt) {
    const temporary = path.join(folder, `.${name}${tempMarker}${process.pid}.${threadId}-${tempCounter++}`);
    try {
      fs.closeSync(fs.openSync(temporary, 'wx', 0o666));
      return temporary;
    } catch (error) {
      if (error.code !== 'EEXIST') throw error;
    }
  }
  throw new Error(`vintrel: no free temporary name beside ${target}`);
}

function remove(file) {
  try {
    fs.unlinkSync(file);
  } catch {
    // Already gone.
  }
}

/** Converts one pair; returns its report (see index.d.ts, BatchReport). */
function convertPair(input, output) {
  const started = performance.now();
  let bytes = 0;
  try {
    const info = fs.statSync(input);
    if (info.isFile()) bytes = info.size;
  } catch {
    // The conversion finds that out and says so.
  }
  const { converter } = node.current();
  let code;
  let reason = null;
  let temporary = null;
  try {
    fs.mkdirSync(path.dirname(path.resolve(output)), { recursive: true });
    temporary = temporaryBeside(path.resolve(output));
  } catch (error) {
    code = 9;
    reason = `cannot create the output: ${error.message}`;
  }
  if (temporary !== null) {
    code = node.convertFile(input, temporary).code;
    if (!noOutput.has(code)) {
      try {
        fs.renameSync(temporary, output);
        temporary = null;
      } catch (error) {
        code = 9;
        reason = `cannot rename the output into place: ${error.message}`;
      }
    }
    if (temporary !== null) remove(temporary);
  }
  const { name, meaning } = converter.describe(code);
  return {
    input,
    output,
    status: code === 0 ? 'converted' : 'failed',
    result: code,
    name,
    reason: code === 0 ? null : reason || meaning,
    bytes,
    seconds: (performance.now() - started) / 1000,
  };
}

module.exports = { convertPair, tempMarker };
