'use strict';
// One file of a batch, as the command-line tool converts it. The input is opened first: one
// that cannot be opened gives 8 and no folder is made for its output. The output goes into a
// new temporary file beside it, whose name the caller chose, renamed to the output when the
// conversion is done, so that an output is whole or absent under its name. The codes that leave
// no output (the table of result codes says which) remove the temporary; a fault of the
// document keeps the markup written up to it, dated a second before its input, so that the
// tool's --skip-existing converts it again. An input replaced while it converts is converted
// again, so that an output never claims an input it does not reflect.
const fs = require('node:fs');
const path = require('node:path');
const node = require('./node.cjs');
const reasons = require('./reasons.cjs');
const { randomBytes } = require('node:crypto');
const { quote } = require('./core.cjs');
const { hostTag } = require('./plan.cjs');

const tempMarker = '.vintrel-tmp.';
/** The longest part of an output's name kept in its temporary name. */
const tempNameKept = 160;
/** The codes after which no output is kept, from the table of result codes. */
if (!node.codes.every((entry) => ['whole', 'partial', 'none'].includes(entry.kept))) throw new Error('vintrel: the table of result codes has no column kept');
const noOutput = new Set(node.codes.filter((entry) => entry.kept === 'none').map((entry) => entry.code));
/** How often an input that keeps changing while it converts is converted again. */
const changedRetries = 3;

/**
 * The start of the names of output's temporary files in this process:
 * `.<name, at most 160 bytes>.vintrel-tmp.<process id>@<host>.`, then random hexadecimal
 * digits. The tool and the Python package name theirs so, and a run removes the ones that
 * ended processes of its host left (removeStale).
 */
function temporaryPrefix(output) {
  let name = Buffer.from(path.basename(output));
  if (name.length > tempNameKept) {
    let end = tempNameKept;
    while (end > 0 && (name[end] & 0xc0) === 0x80) --end; // not inside a character
    name = name.subarray(0, end);
  }
  return path.join(path.dirname(output), `.${name.toString()}${tempMarker}${process.pid}@${hostTag()}.`);
}

/** Creates a new temporary file exclusively (never through a link): { path, descriptor }. */
let nameSeed = null;
let nameCount = 0;
function createTemporary(prefix) {
  for (let attempt = 0; ; ++attempt) {
    // Unlikely to exist, not secret: creating them exclusively settles the rest. One random
    // seed a thread, and a count.
    if (nameSeed === null || attempt > 0) nameSeed = randomBytes(6).toString('hex');
    const temporary = `${prefix}${nameSeed}${(nameCount++).toString(16).padStart(4, '0')}`;
    try {
      return { path: temporary, descriptor: fs.openSync(temporary, fs.constants.O_WRONLY | fs.constants.O_CREAT | fs.constants.O_EXCL | (fs.constants.O_NOFOLLOW || 0), 0o666) };
    } catch (error) {
      if (error.code !== 'EEXIST' || attempt >= 16) throw error;
    }
  }
}

/** The folders this thread has made or found, so that a batch does not make them again. */
const madeFolders = new Set();

/**
 * Converts the input held open, a small regular file, into the temporary held open: the
 * markup of the bytes read from the descriptor. Null where the library should read the file
 * itself (a large or special file, a failed read).
 */
function convertHeld(descriptor, opened, temporary, utf8 = false) {
  if (!opened.isFile() || opened.size > BigInt(node.wholeFileLimit)) return null;
  let bytes = Buffer.allocUnsafe(Number(opened.size) + 1);
  let length = 0;
  try {
    for (;;) {
      if (length === bytes.length) return null; // it grows as it is read
      const count = fs.readSync(descriptor, bytes, length, bytes.length - length, length);
      if (count === 0) break;
      length += count;
    }
  } catch {
    return null;
  }
  bytes = bytes.subarray(0, length);
  const { code, output } = node.convert(bytes, { utf8 });
  try {
    for (let at = 0; at < output.length; ) at += fs.writeSync(temporary, output, at, output.length - at);
  } catch {
    return 10;
  }
  return code;
}

/** Removes what a process of this one's that ended left with prefix (a thread that died). */
function removeLeft(prefix) {
  const folder = path.dirname(prefix);
  const start = path.basename(prefix);
  let names = [];
  try {
    names = fs.readdirSync(folder);
  } catch {
    return;
  }
  for (const name of names) if (name.startsWith(start)) remove(path.join(folder, name));
}

const staleName = /^\..*\.vintrel-tmp\.([0-9]+)@([A-Za-z0-9._-]+)\.[0-9a-f]+$/s;

function processEnded(pid) {
  try {
    process.kill(pid, 0);
    return false;
  } catch (error) {
    return error.code === 'ESRCH';
  }
}

/**
 * Removes from folder the temporaries of processes of this host that have ended (never this
 * process's, another host's or names of another form); returns the lines for those it could
 * not remove.
 */
function removeStale(folder) {
  const host = hostTag();
  const problems = [];
  let names;
  try {
    names = fs.readdirSync(folder);
  } catch {
    return problems;
  }
  for (const name of names) {
    const match = staleName.exec(name);
    if (match === null || match[2] !== host) continue;
    const pid = Number(match[1]);
    if (pid === process.pid || !Number.isSafeInteger(pid) || pid <= 0 || !processEnded(pid)) continue;
    const file = path.join(folder, name);
    try {
      fs.unlinkSync(file);
    } catch (error) {
      if (error.code !== 'ENOENT') problems.push(`cannot remove the temporary file ${quote(file)} of an ended run: ${reasons.errorWords(error)}`);
    }
  }
  return problems;
}

function remove(file) {
  try {
    fs.unlinkSync(file);
  } catch {
    // Already gone.
  }
}

/** Makes the output's folder; the words of the failure, or "". */
function makeFolder(folder) {
  try {
    fs.mkdirSync(folder, { recursive: true });
    return '';
  } catch (error) {
    let existing = null;
    try {
      existing = fs.statSync(folder);
    } catch {
      // Not there.
    }
    // An existing file of the folder's name is "not a directory", as the tool says.
    return `cannot create folder ${quote(folder)}: ${reasons.errorWords(existing && !existing.isDirectory() ? 'ENOTDIR' : error)}`;
  }
}

function sameVersion(a, b) {
  return a.dev === b.dev && a.ino === b.ino && a.size === b.size && a.mtimeNs === b.mtimeNs && a.ctimeNs === b.ctimeNs;
}

/** Converts one pair; returns its report (see index.d.cts, BatchReport). */
function convertPair(input, output, prefix, skipExisting = false, utf8 = false) {
  const started = performance.now();
  const target = path.resolve(output);
  const finish = (code, bytes, reason) => {
    const { name, meaning } = node.current().converter.describe(code);
    const report = { input, output, status: code === 0 ? 'converted' : 'failed', result: code, name };
    if (code !== 0) report.reason = reason || meaning;
    report.bytes = bytes;
    report.seconds = (performance.now() - started) / 1000;
    return report;
  };
  let descriptor;
  try {
    descriptor = fs.openSync(input, 'r');
  } catch (error) {
    return finish(8, 0, reasons.errorWords(error));
  }
  let temporary = null;
  try {
    let opened = fs.fstatSync(descriptor, { bigint: true });
    if (opened.isDirectory()) return finish(8, 0, reasons.systemWords.EISDIR);
    const bytes = Number(opened.size);
    if (skipExisting) {
      let existing = null;
      try {
        existing = fs.statSync(target, { bigint: true });
      } catch {
        // Not there: converted.
      }
      if (existing !== null && existing.isFile() && existing.mtimeNs >= opened.mtimeNs) {
        return { input, output, status: 'skipped', result: null, name: null, bytes, seconds: (performance.now() - started) / 1000 };
      }
    }
    const folder = path.dirname(target);
    let made = null;
    for (let attempt = 0; made === null; ++attempt) {
      if (!madeFolders.has(folder)) {
        const folderProblem = makeFolder(folder);
        if (folderProblem) return finish(9, bytes, folderProblem);
        madeFolders.add(folder);
      }
      try {
        made = createTemporary(prefix);
      } catch (error) {
        madeFolders.delete(folder); // removed since, perhaps: made again once
        if (error.code !== 'ENOENT' || attempt > 0) {
          return finish(9, bytes, `cannot create a temporary file in ${quote(path.dirname(output))}: ${reasons.errorWords(error)}`);
        }
      }
    }
    temporary = made.path;
    let code;
    for (let attempt = 0; ; ++attempt) {
      code = made.descriptor === null ? null : convertHeld(descriptor, opened, made.descriptor, utf8);
      const readHeld = code !== null;
      if (made.descriptor !== null) {
        fs.closeSync(made.descriptor);
        made.descriptor = null;
      }
      if (code === null) code = node.convertFile(input, temporary, { utf8 }).code;
      // The library opened the input by its name: if that is no longer the file held open,
      // or the file changed, the markup may be of neither version.
      let now = null;
      try {
        now = fs.statSync(input, { bigint: true });
      } catch {
        // Gone: what was converted is the version held open.
      }
      // (Bytes read from the descriptor are of the file held open; a change of it while it was
      // read shows in its name's times as well.)
      const held = readHeld ? opened : fs.fstatSync(descriptor, { bigint: true });
      if ((now === null || sameVersion(now, opened)) && sameVersion(held, opened)) break;
      if (attempt >= changedRetries) {
        code = 11;
        break;
      }
      fs.closeSync(descriptor);
      descriptor = fs.openSync(input, 'r');
      opened = fs.fstatSync(descriptor, { bigint: true });
    }
    if (noOutput.has(code)) {
      const failure = reasons.explain(code, input, temporary);
      return finish(code, bytes, code === 9 ? failure.reason && `${quote(output)}: ${failure.reason}` : failure.reason);
    }
    if (code !== 0) {
      // Dated a second before the input as it was read.
      const seconds = Number(opened.mtimeNs - 1000000000n) / 1e9;
      fs.utimesSync(temporary, seconds, seconds);
    }
    try {
      fs.renameSync(temporary, target);
      temporary = null;
    } catch (error) {
      return finish(9, bytes, `cannot rename the output into place: ${reasons.errorWords(error)}`);
    }
    return finish(code, bytes, '');
  } finally {
    fs.closeSync(descriptor);
    if (temporary !== null) remove(temporary);
  }
}

module.exports = { convertPair, noOutput, removeLeft, removeStale, tempMarker, temporaryPrefix };
