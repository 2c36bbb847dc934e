'use strict';

// The salt's facts as the source states them, read from there rather than
// written again: its length (src/dlc/salt.h), and the built-in salt that a
// build without DLC_CHECKSUM_SALT compiles in (src/dlc/salt.cc), for the
// tests' oracle and the benchmarks' JavaScript peers.
const fs = require('node:fs');
const path = require('node:path');

const read = (file, pattern, what) => {
  const found = pattern.exec(fs.readFileSync(path.join(__dirname, '..', 'src', 'dlc', file), 'utf8'));
  if (!found) throw new Error(`src/dlc/${file} no longer states ${what} as tools/salt-source.js reads it`);
  return found[1];
};

const SALT_LENGTH = Number(read('salt.h', /constexpr std::size_t kSaltLength = (\d+);/, 'kSaltLength'));
const BUILT_IN_SALT = read('salt.cc', /constexpr char kChecksumSalt\[\] = "([^"\\]*)";/, 'the built-in kChecksumSalt');

module.exports = { SALT_LENGTH, BUILT_IN_SALT };
