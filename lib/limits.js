'use strict';

// Numbers the add-on fixes, for the JavaScript side, which may run before
// the add-on is loaded (the command line's help and usage errors need no
// binary). Each is the twin of a C++ constant, named in its comment; the
// binding exports those as `limits`, and test/exports.test.js checks that
// the twins agree.

// Hex digits of a checksum: md5::kHexDigits (src/md5/constants.h).
const CHECKSUM_DIGITS = 32;
// Files a batch holds open at once by default, and at most:
// ChecksumBatch::kDefaultMaxOpenFiles and kMostOpenFiles
// (src/batch/checksum_batch.h; the engine counts them in 32 bits).
const DEFAULT_MAX_OPEN_FILES = 256;
const MAX_OPEN_FILES = 2 ** 32 - 1;
// libuv's largest thread pool: kMostPoolThreads (src/addon/batch.cc).
const MAX_POOL_SIZE = 1024;

module.exports = { CHECKSUM_DIGITS, DEFAULT_MAX_OPEN_FILES, MAX_OPEN_FILES, MAX_POOL_SIZE };
