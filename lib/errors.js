'use strict';

// Errors in the shapes Node's own APIs use, so callers can test `code`.
const primordials = require('./primordials.js');

const { JSONStringify, String: OwnString, StringPrototypeCharCodeAt, StringPrototypeIncludes, StringPrototypeSlice } = primordials;
const WINDOWS = process.platform === 'win32';

// Whether a path that names nothing here looks like a Windows path: a
// backslash, or a drive letter at the start of a name (`C:` before a
// separator or the end), as a manifest written on Windows holds.
function looksLikeWindowsPath(path) {
  if (StringPrototypeIncludes(path, '\\')) return true;
  for (let i = 1; i < path.length; i++) {
    if (StringPrototypeCharCodeAt(path, i) !== 0x3a) continue;
    const letter = StringPrototypeCharCodeAt(path, i - 1) | 0x20;
    const before = i === 1 ? 0x2f : StringPrototypeCharCodeAt(path, i - 2);
    const after = i + 1 === path.length ? 0x2f : StringPrototypeCharCodeAt(path, i + 1);
    if (letter >= 0x61 && letter <= 0x7a && before === 0x2f && after === 0x2f) return true;
  }
  return false;
}

class AbortError extends Error {
  constructor(message = 'The operation was aborted', options = undefined) {
    super(message, options);
    this.code = 'ABORT_ERR';
    this.name = 'AbortError';
  }
}

// Why a DLC's file gave no checksum, in the shape of Node's own file errors:
// `code` ('ENOENT', 'EIO', ...), `syscall` ('open', 'stat' or 'read') and
// `path`. The add-on makes these (src/addon/failure_error.cc).
class FileError extends Error {
  constructor(message, code, syscall, path) {
    super(message);
    if (code) this.code = code;
    if (syscall) this.syscall = syscall;
    if (path !== undefined) this.path = path;
  }
}

FileError.prototype.name = 'FileError';

// The file cannot be hashed: missing, access refused, a loop of symbolic
// links, a directory, a path through a file, not a regular file, locked.
// The subclasses spell their constructors out: the implicit one spreads its
// arguments through Array.prototype[Symbol.iterator], which a polyfill or a
// DLC's getter may have replaced by the time the add-on makes the error.
class FileUnavailableError extends FileError {
  constructor(message, code, syscall, path) {
    // A manifest written on Windows, checked elsewhere: said, with the code
    // kept.
    const windowsPath = !WINDOWS && code === 'ENOENT' && typeof path === 'string' && looksLikeWindowsPath(path);
    super(windowsPath ? `${message} (it looks like a Windows path: here a backslash or a drive letter names no folder)` : message, code, syscall, path);
  }
}
FileUnavailableError.prototype.name = 'FileUnavailableError';

// The file could not be read to its end: a read failed, it ended before its
// size at open, or descriptors or memory ran out before it could be opened.
class FileReadError extends FileError {
  constructor(message, code, syscall, path) {
    super(message, code, syscall, path);
  }
}
FileReadError.prototype.name = 'FileReadError';

// What an aborted call rejects with.
const abortError = (signal) => new AbortError(undefined, { cause: signal.reason });

function describe(value) {
  if (value === null) return 'null';
  if (typeof value === 'function') return `function ${value.name || '(anonymous)'}`;
  if (typeof value === 'object') {
    const name = value.constructor?.name;
    return name ? `an instance of ${name}` : 'an object';
  }
  const shown = typeof value === 'string' ? JSONStringify(StringPrototypeSlice(value, 0, 25)) : OwnString(value);
  return `type ${typeof value} (${shown})`;
}

// `what` as Node words it: 'The "options" argument', 'The "options.signal" property'.
function invalidArgType(what, expected, value) {
  const error = new TypeError(`${what} must be ${expected}. Received ${describe(value)}`);
  error.code = 'ERR_INVALID_ARG_TYPE';
  return error;
}

// A DLC object (or a manifest entry) that fails validation. TypeError as
// it was when the module loaded (see primordials.js).
const { TypeError: OwnTypeError } = primordials;
function invalidDlc(message) {
  const error = new OwnTypeError(message);
  error.code = 'ERR_INVALID_DLC';
  return error;
}

// Whether `value` is one of the errors of a DLC's file: a
// FileUnavailableError or a FileReadError, with `code`, `syscall` and `path`.
const isFileError = (value) => value instanceof FileError;

function outOfRange(what, expected, value) {
  const error = new RangeError(`${what} is out of range. It must be ${expected}. Received ${OwnString(value)}`);
  error.code = 'ERR_OUT_OF_RANGE';
  return error;
}

// A call out of turn on a createChecksum() object: code and words fixed.
function stateError(code, message) {
  const error = new Error(message);
  error.code = code;
  return error;
}

module.exports = {
  AbortError,
  FileError,
  FileUnavailableError,
  FileReadError,
  isFileError,
  abortError,
  invalidArgType,
  invalidDlc,
  outOfRange,
  stateError,
};
