'use strict';

// The salt's facts as the source states them (src/dlc/salt.h), read from
// there rather than written again: its length, and the built-in salt that
// a build without DLC_CHECKSUM_SALT compiles in (for the tests' oracle and
// the benchmarks' JavaScript peers).
const fs = require('node:fs');
const path = require('node:path');

const header = fs.readFileSync(path.join(__dirname, '..', 'src', 'dlc', 'salt.h'), 'utf8');
const read = (pattern, what) => {
  const found = pattern.exec(header);
  if (!found) throw new Error(`src/dlc/salt.h no longer states ${what} as tools/salt-source.js reads it`);
  return found[1];
};

const SALT_LENGTH = Number(read(/constexpr std::size_t kSaltLength = (\d+);/, 'kSaltLength'));
const BUILT_IN_SALT = read(/constexpr char kChecksumSalt\[\] = "([^"\\]*)";/, 'the built-in kChecksumSalt');

module.exports = { SALT_LENGTH, BUILT_IN_SALT };
