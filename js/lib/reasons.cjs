'use strict';
// Why a conversion of files failed, in the words the command-line tool and the Python package
// use: the system's reason for an input or output that cannot be opened, found by looking at
// the files after the call, as they do (the library gives only a code).
const fs = require('node:fs');
const path = require('node:path');
const util = require('node:util');

// The C library's words for the errors a conversion of files meets; Node's own names them in
// lower case and some otherwise.
const systemWords = {
  EACCES: 'Permission denied',
  EBUSY: 'Device or resource busy',
  EDQUOT: 'Disk quota exceeded',
  EEXIST: 'File exists',
  EFBIG: 'File too large',
  EINVAL: 'Invalid argument',
  EIO: 'Input/output error',
  EISDIR: 'Is a directory',
  ELOOP: 'Too many levels of symbolic links',
  EMFILE: 'Too many open files',
  ENAMETOOLONG: 'File name too long',
  ENFILE: 'Too many open files in system',
  ENOENT: 'No such file or directory',
  ENOSPC: 'No space left on device',
  ENOTDIR: 'Not a directory',
  ENXIO: 'No such device or address',
  EPERM: 'Operation not permitted',
  EROFS: 'Read-only file system',
  ETXTBSY: 'Text file busy',
  EXDEV: 'Invalid cross-device link',
};

/** The words for an error of node:fs (or an error code such as "ENOENT"). */
function errorWords(error) {
  const code = typeof error === 'string' ? error : error && error.code;
  if (code && systemWords[code]) return systemWords[code];
  if (error && typeof error.errno === 'number') {
    const known = util.getSystemErrorMap ? util.getSystemErrorMap().get(error.errno) : undefined;
    if (known) return known[1].charAt(0).toUpperCase() + known[1].slice(1);
  }
  return code || (error && error.message) || 'Input/output error';
}

function statOrError(file) {
  try {
    return { info: fs.statSync(file) };
  } catch (error) {
    return { error };
  }
}

function mayAccess(file, mode) {
  try {
    fs.accessSync(file, mode);
    return null;
  } catch (error) {
    return error;
  }
}

/** Why the input cannot be opened, or "". */
function inputProblem(input) {
  const { info, error } = statOrError(input);
  if (error) return errorWords(error);
  if (info.isDirectory()) return systemWords.EISDIR;
  const denied = mayAccess(input, fs.constants.R_OK);
  return denied ? errorWords(denied) : '';
}

/** Why the output cannot be created or emptied, or "". */
function outputProblem(output) {
  const { info, error } = statOrError(output);
  if (info) {
    if (info.isDirectory()) return systemWords.EISDIR;
    const denied = mayAccess(output, fs.constants.W_OK);
    return denied ? errorWords(denied) : '';
  }
  if (error.code !== 'ENOENT') return errorWords(error);
  const folder = path.dirname(output);
  const above = statOrError(folder);
  if (above.error) return errorWords(above.error);
  if (!above.info.isDirectory()) return systemWords.ENOTDIR;
  const denied = mayAccess(folder, fs.constants.W_OK | fs.constants.X_OK);
  return denied ? errorWords(denied) : '';
}

function sameFile(a, b) {
  const x = statOrError(a).info;
  const y = statOrError(b).info;
  return Boolean(x && y && x.dev === y.dev && x.ino === y.ino);
}

/**
 * The failure of a conversion of input into output with result code: { path, reason,
 * sameFile }, path being the file it is about, reason the words ("" where looking finds none:
 * the code's meaning then stands).
 */
function explain(code, input, output) {
  if (code === 8) return { path: input, reason: inputProblem(input), sameFile: false };
  if (code === 9) {
    if (sameFile(input, output)) return { path: output, reason: 'is the same file as the input', sameFile: true };
    return { path: output, reason: outputProblem(output), sameFile: false };
  }
  if (code === 10) return { path: output, reason: '', sameFile: false };
  return { path: input, reason: '', sameFile: false };
}

module.exports = { errorWords, explain, inputProblem, outputProblem, systemWords };
