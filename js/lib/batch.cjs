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
 * Files up to node.wholeFileLimit are read whole from the descriptor and converted in memory,
 * their markup put in place by the worker's writing thread; larger ones the library reads by
 * name, a block at a time, into a temporary. While the batch is being checked, nothing may be
 * written, no temporary made: files up to this size are then converted in memory too rather
 * than wait (their markup, as all held for the writer, within the worker's bound).
 */
const checkedLimit = 8 << 20;
/** The buffer inputs are read into, kept for the next file unless a large one needed more. */
const keptReadBuffer = 2 << 20;
let readBuffer = Buffer.allocUnsafeSlow(1 << 16);

/**
 * The bytes of the input held open when it is a regular file up to limit, read from the
 * descriptor into this thread's read buffer (valid until the next call); null where the
 * library should read the file itself (a large or special file, one that grows as it is
 * read, a failed read).
 */
function readHeld(descriptor, opened, limit) {
  if (!opened.isFile() || opened.size > BigInt(limit)) return null;
  // One byte more than its size, to see a file that grows as it is read.
  const wanted = Number(opened.size) + 1;
  let bytes = readBuffer;
  if (bytes.length < wanted) {
    bytes = Buffer.allocUnsafeSlow(Math.max(wanted, 2 * bytes.length));
    if (bytes.length <= keptReadBuffer) readBuffer = bytes;
  }
  let length = 0;
  try {
    for (;;) {
      const asked = wanted - length;
      const count = fs.readSync(descriptor, bytes, length, asked, length);
      length += count;
      if (length === wanted) return null; // it grows as it is read
      // A regular file reads short only at its end.
      if (count === 0 || count < asked) break;
    }
  } catch {
    return null;
  }
  return bytes.subarray(0, length);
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

/**
 * A new temporary { path, descriptor } beside output, whose folder is made first unless this
 * thread made it already (and again once, should it have been removed since); or the words
 * saying why there is none.
 */
function newTemporary(prefix, folder, output) {
  for (let attempt = 0; ; ++attempt) {
    if (!madeFolders.has(folder)) {
      const problem = makeFolder(folder);
      if (problem) return problem;
      madeFolders.add(folder);
    }
    try {
      return createTemporary(prefix);
    } catch (error) {
      madeFolders.delete(folder); // removed since, perhaps: made again once
      if (error.code !== 'ENOENT' || attempt > 0) {
        return `cannot create a temporary file in ${quote(path.dirname(output))}: ${reasons.errorWords(error)}`;
      }
    }
  }
}

/**
 * Converts one pair: its report without the two paths, which the caller has (see index.d.cts,
 * BatchReport: status, result, name, reason, bytes, seconds); or, for a file converted in
 * memory, { write, settle }: `write` is what writeOut() puts in place (on another thread,
 * while this one converts the next file), `settle(failure)` the report once writeOut() has
 * returned `failure`. writeOut() also sees whether the input was replaced since it was read
 * ({ changed: true }): the pair is then converted again, `changes` being how often that was
 * seen before (after changedRetries, 11). Without `mayWrite` nothing may be written yet: a file
 * that the library must read by its name, into a temporary, gives { waitForWrites: true } and
 * is left as it was.
 */
function convertPair(input, output, prefix, skipExisting = false, utf8 = false, mayWrite = true, changes = 0) {
  const started = performance.now();
  const target = path.resolve(output);
  const finish = (code, bytes, reason) => {
    const { name, meaning } = node.current().converter.describe(code);
    const report = { status: code === 0 ? 'converted' : 'failed', result: code, name };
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
      let existing;
      try {
        existing = fs.statSync(target, { bigint: true, throwIfNoEntry: false });
      } catch {
        // Not there: converted.
      }
      if (existing && existing.isFile() && existing.mtimeNs >= opened.mtimeNs) {
        return { status: 'skipped', result: null, name: null, bytes, seconds: (performance.now() - started) / 1000 };
      }
    }
    // The output's folder is made once the input is open, as its temporary is created.
    const folder = path.dirname(target);
    let code;
    let markup = null; // the markup of a file converted in memory, not yet written
    for (let attempt = changes; ; ++attempt) {
      // A small regular file is read from the descriptor and converted in memory; else the
      // library reads the input by its name, into a temporary.
      const held = readHeld(descriptor, opened, mayWrite ? node.wholeFileLimit : checkedLimit);
      if (held !== null) {
        ({ code, output: markup } = node.convert(held, { utf8 }));
        if (temporary !== null) {
          // The library read an earlier version, now replaced by a small file.
          remove(temporary);
          temporary = null;
        }
      } else {
        markup = null;
        if (!mayWrite) return { waitForWrites: true };
        if (temporary === null) {
          const made = newTemporary(prefix, folder, output);
          if (typeof made === 'string') return finish(9, bytes, made);
          temporary = made.path;
          fs.closeSync(made.descriptor);
        }
        code = node.convertFile(input, temporary, { utf8 }).code;
      }
      // An input replaced or changed while it converted is converted again: the markup may be
      // of neither version. (Bytes read from the descriptor are of the file held open; a change
      // of it while it was read shows in its name's times as well.) For markup that is written
      // later, writeOut() looks, just before.
      if (held !== null && !noOutput.has(code)) break;
      let now;
      try {
        now = fs.statSync(input, { bigint: true, throwIfNoEntry: false });
      } catch {
        // Gone: what was converted is the version held open.
      }
      const heldNow = held !== null ? opened : fs.fstatSync(descriptor, { bigint: true });
      if ((!now || sameVersion(now, opened)) && sameVersion(heldNow, opened)) break;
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
    // A fault of the document keeps its markup, dated a second before the input as it was read.
    const dated = code === 0 ? null : Number(opened.mtimeNs - 1000000000n) / 1e9;
    if (markup === null) {
      if (dated !== null) fs.utimesSync(temporary, dated, dated);
      try {
        fs.renameSync(temporary, target);
        temporary = null;
      } catch (error) {
        return finish(9, bytes, `cannot rename the output into place: ${reasons.errorWords(error)}`);
      }
      return finish(code, bytes, '');
    }
    const { dev, ino, size, mtimeNs, ctimeNs } = opened;
    return {
      write: { prefix, output, markup, dated, input, read: { dev, ino, size, mtimeNs, ctimeNs } },
      settle: (failure) => (failure === null ? finish(code, bytes, '') : finish(failure.code, bytes, failure.reason)),
    };
  } finally {
    fs.closeSync(descriptor);
    if (temporary !== null) remove(temporary);
  }
}

/**
 * Puts a pair's markup in place: a new temporary beside the output (its folder made first, see
 * newTemporary), the markup written into it, dated `dated` seconds unless that is null, renamed
 * to the output. Null when done, else { code, reason } of the failure; the temporary is gone
 * unless it was renamed. Nothing is written, and { changed: true } returned, where the file
 * under the input's name is no longer the version `read` (dev, ino, size, mtimeNs, ctimeNs) that
 * the markup was made from.
 */
function writeOut({ prefix, output, markup, dated, input, read }) {
  let now;
  try {
    now = fs.statSync(input, { bigint: true, throwIfNoEntry: false });
  } catch {
    // Gone: what was converted is the version held open.
  }
  if (now && !sameVersion(now, read)) return { changed: true };
  const target = path.resolve(output);
  const made = newTemporary(prefix, path.dirname(target), output);
  if (typeof made === 'string') return { code: 9, reason: made };
  let open = true;
  let renamed = false;
  try {
    try {
      for (let at = 0; at < markup.length; ) at += fs.writeSync(made.descriptor, markup, at, markup.length - at);
    } catch {
      return { code: 10, reason: '' };
    }
    open = false;
    fs.closeSync(made.descriptor);
    if (dated !== null) fs.utimesSync(made.path, dated, dated);
    try {
      fs.renameSync(made.path, target);
      renamed = true;
    } catch (error) {
      return { code: 9, reason: `cannot rename the output into place: ${reasons.errorWords(error)}` };
    }
    return null;
  } finally {
    if (open) fs.closeSync(made.descriptor);
    if (!renamed) remove(made.path);
  }
}

module.exports = { changedRetries, convertPair, noOutput, removeLeft, removeStale, tempMarker, temporaryPrefix, writeOut };
