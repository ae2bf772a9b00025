'use strict';
// The planning of a batch, as the command-line tool plans one: which files a folder yields,
// where each output goes, and what refuses the whole batch before anything is written (two
// outputs that are one file, by name ignoring ASCII case or through links, an output that is
// an input, an output folder that cannot be one). The cases of tests/batch-rules.json hold
// these rules for every implementation; the refusals are the tool's lines.
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { quote } = require('./core.cjs');
const reasons = require('./reasons.cjs');

/** A refusal of the whole batch; `lines` are the tool's lines for it. */
class BatchRefused extends Error {
  constructor(lines, code) {
    super(lines.join('\n'));
    this.name = 'BatchRefused';
    this.lines = lines;
    if (code) this.code = code;
  }
}

const rtfEnding = Buffer.from('.rtf');

/** True when the name ends in ".rtf" in any ASCII case and has something before it. */
function isRtfName(name) {
  const bytes = Buffer.from(name);
  return bytes.length > 4 && Buffer.from(bytes.subarray(-4)).toString('latin1').toLowerCase() === rtfEnding.toString('latin1');
}

/** The output name of an input name: a final ".rtf" in any case replaced by the suffix. */
function outputName(name, suffix) {
  return (isRtfName(name) ? name.slice(0, -4) : name) + suffix;
}

function compareParts(a, b) {
  for (let i = 0; i < Math.min(a.length, b.length); ++i) {
    const order = Buffer.compare(Buffer.from(a[i]), Buffer.from(b[i]));
    if (order !== 0) return order;
  }
  return a.length - b.length;
}

function isFolder(file) {
  try {
    return fs.statSync(file).isDirectory();
  } catch {
    return false;
  }
}

/** The .rtf files under folder, links to folders not entered: [[parts, path]] in byte order. */
function walk(folder) {
  const found = [];
  const visit = (at, parts) => {
    for (const entry of fs.readdirSync(at, { withFileTypes: true })) {
      const file = path.join(at, entry.name);
      if (entry.isDirectory()) visit(file, [...parts, entry.name]);
      else if (isRtfName(entry.name)) {
        try {
          if (fs.statSync(file).isFile()) found.push([[...parts, entry.name], file]);
        } catch {
          // A dangling link is no input.
        }
      }
    }
  };
  visit(folder, []);
  return found.sort((a, b) => compareParts(a[0], b[0]));
}

/** The pairs of a batch of inputs (files and folders) into outputFolder; see index.d.cts. */
function planInputs(inputs, outputFolder, suffix) {
  if (/[/\\]/.test(suffix)) throw new BatchRefused([`the suffix ${quote(suffix)} holds a path separator`]);
  const pairs = [];
  for (const source of inputs) {
    if (isFolder(source)) {
      for (const [parts, file] of walk(source)) {
        pairs.push([file, path.normalize(path.join(outputFolder, ...parts.slice(0, -1), outputName(parts.at(-1), suffix)))]);
      }
    } else {
      pairs.push([source, path.normalize(path.join(outputFolder, outputName(path.basename(source), suffix)))]);
    }
  }
  return pairs;
}

/** A path in the form two outputs are compared in: absolute, ASCII letters in lower case. */
function folded(file) {
  return path.resolve(file).replace(/[A-Z]/g, (letter) => letter.toLowerCase());
}

// (A missing file gives undefined rather than an error: most outputs do not exist yet, and an
// error for each costs more than the stat.)
function identity(file) {
  try {
    const info = fs.statSync(file, { throwIfNoEntry: false });
    return info === undefined ? null : `${info.dev}:${info.ino}`;
  } catch {
    return null;
  }
}

/**
 * Where a file lands, by identity rather than by name: the nearest folder on its path that
 * exists, and the rest below it in lower case, so that two outputs in one place are one file
 * whatever links lie on their paths. Null when a file stands in the way or nothing exists.
 */
function makePlaces() {
  const folders = new Map();
  const folderPlace = (folder) => {
    if (folders.has(folder)) return folders.get(folder);
    let at = folder;
    let rest = '';
    let place = null;
    for (;;) {
      let info = null;
      try {
        info = fs.statSync(at, { throwIfNoEntry: false }) || null;
      } catch {
        // Not there: look further up.
      }
      if (info !== null && info.isDirectory()) {
        place = `${info.dev}:${info.ino}/${rest.toLowerCase()}`;
        break;
      }
      const parent = path.dirname(at);
      if (info !== null || parent === at) break;
      rest = `${path.basename(at)}/${rest}`;
      at = parent;
    }
    folders.set(folder, place);
    return place;
  };
  return (file) => {
    const place = folderPlace(path.dirname(path.resolve(file)));
    return place === null ? null : place + path.basename(file).replace(/[A-Z]/g, (letter) => letter.toLowerCase());
  };
}

/** At most this many collisions are named, as the tool names them. */
const collisionsShown = 20;

/** The tool's lines refusing the pairs, or none. */
function collisions(pairs) {
  // [first, second, second's output is first's input] -> found by name (not as one file).
  const found = new Map();
  const note = (first, second, outputIsInput, byName) => {
    const key = `${first}:${second}:${outputIsInput ? 1 : 0}`;
    if (!found.has(key)) found.set(key, { first, second, outputIsInput, byName });
  };
  const inputIds = new Map();
  pairs.forEach(([input], job) => {
    const id = identity(input);
    if (id !== null && !inputIds.has(id)) inputIds.set(id, job);
  });
  pairs.forEach(([, output], job) => {
    const id = identity(output);
    if (id !== null && inputIds.has(id)) note(inputIds.get(id), job, true, false);
  });
  const writers = new Map();
  pairs.forEach(([, output], job) => {
    const key = folded(output);
    if (!writers.has(key)) writers.set(key, job);
    else note(writers.get(key), job, false, true);
  });
  pairs.forEach(([input], job) => {
    const writer = writers.get(folded(input));
    if (writer !== undefined) note(job, writer, true, true);
  });
  const placeOf = makePlaces();
  const landing = new Map();
  pairs.forEach(([, output], job) => {
    const place = placeOf(output);
    if (place === null) return;
    if (!landing.has(place)) landing.set(place, job);
    else note(landing.get(place), job, false, false);
  });
  const order = [...found.values()].sort((a, b) => a.first - b.first || a.second - b.second || Number(a.outputIsInput) - Number(b.outputIsInput));
  const lines = order.map(({ first, second, outputIsInput, byName }) => {
    const [firstInput, firstOutput] = pairs[first];
    const [secondInput, secondOutput] = pairs[second];
    if (outputIsInput) {
      return `the output ${quote(secondOutput)} of ${quote(secondInput)} ${byName ? 'names the input' : 'is the same file as the input'} ${quote(firstInput)}`;
    }
    let line = `${quote(firstInput)} and ${quote(secondInput)} would both write ${quote(firstOutput)}`;
    if (!byName) line += ` (as ${quote(secondOutput)}, the same file through a link)`;
    else if (firstOutput !== secondOutput) line += ` (as ${quote(secondOutput)}, equal ignoring case)`;
    return line;
  });
  if (lines.length === 0) return [];
  const shown = lines.slice(0, collisionsShown);
  if (lines.length > collisionsShown) shown.push(`and ${lines.length - collisionsShown} more collisions`);
  shown.push('nothing was converted: give the colliding inputs in separate runs or with other output folders');
  return shown;
}

/**
 * Refuses an output folder that cannot be one (a file on its path), before anything is
 * converted; creates nothing, as folders are made for the outputs that need them.
 */
function checkOutputFolder(folder) {
  let at = folder;
  for (;;) {
    let info = null;
    try {
      info = fs.statSync(at);
    } catch (error) {
      if (error.code !== 'ENOENT') throw new BatchRefused([`cannot create folder ${quote(folder)}: ${reasons.errorWords(error)}`], error.code);
    }
    if (info !== null) {
      if (info.isDirectory()) return;
      throw new BatchRefused([`cannot create folder ${quote(folder)}: ${reasons.systemWords.ENOTDIR}`], 'ENOTDIR');
    }
    const parent = path.dirname(at);
    if (parent === at) return;
    at = parent;
  }
}

/** This host's name as temporaries carry it: bytes other than [A-Za-z0-9._-] as '_'. */
let host = null;
function hostTag() {
  if (host === null) host = Array.from(Buffer.from(os.hostname()), (byte) => (/[A-Za-z0-9._-]/.test(String.fromCharCode(byte)) ? String.fromCharCode(byte) : '_')).join('');
  return host;
}

module.exports = { BatchRefused, checkOutputFolder, collisions, hostTag, isRtfName, outputName, planInputs, walk };
