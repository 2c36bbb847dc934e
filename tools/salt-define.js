'use strict';

// Prints the compiler define for a salt given at build time in the
// DLC_CHECKSUM_SALT environment variable, or nothing for the built-in salt.
// The salt goes in as character codes, so no quoting can alter it, and it is
// never echoed: error messages give its length only. tools/install.js asks
// saltProblem() before node-gyp runs, so that a bad salt is the first thing
// said.
const { SALT_LENGTH } = require('./salt-source.js');

// Why `salt` cannot be compiled in, or undefined (unset or empty: the
// built-in salt).
function saltProblem(salt) {
  if (salt === undefined || salt === '') return undefined;
  const printable = /^[\x20-\x7e]*$/.test(salt);
  if (salt.length === SALT_LENGTH && printable) return undefined;
  const found = printable ? `${salt.length} characters` : 'characters outside printable ASCII';
  return (
    `DLC_CHECKSUM_SALT must be exactly ${SALT_LENGTH} printable ASCII characters ` +
    `(found ${found}); unset it to use the built-in salt.`
  );
}

if (require.main === module) {
  const salt = process.env.DLC_CHECKSUM_SALT;
  const problem = saltProblem(salt);
  if (problem) {
    console.error(`dlc-checksum: ${problem}`);
    process.exit(1);
  }
  if (salt) process.stdout.write(`DLC_CHECKSUM_SALT_BYTES=${Array.from(salt, (c) => c.charCodeAt(0)).join(',')}\n`);
}

module.exports = { saltProblem };
