'use strict';

// Prints the compiler define for a salt given at build time in the
// DLC_CHECKSUM_SALT environment variable, or nothing for the built-in salt.
// The salt goes in as character codes, so no quoting can alter it, and it is
// never echoed: error messages give its length only.
const salt = process.env.DLC_CHECKSUM_SALT;
const SALT_LENGTH = 18;

if (salt === undefined || salt === '') process.exit(0);

const printable = /^[\x20-\x7e]*$/.test(salt);
if (salt.length !== SALT_LENGTH || !printable) {
  const found = printable
    ? `${salt.length} characters`
    : 'characters outside printable ASCII';
  console.error(
    `dlc-checksum: DLC_CHECKSUM_SALT must be exactly ${SALT_LENGTH} printable ASCII characters ` +
      `(found ${found}); unset it to use the built-in salt.`,
  );
  process.exit(1);
}

const codes = Array.from(salt, (c) => c.charCodeAt(0)).join(',');
process.stdout.write(`DLC_CHECKSUM_SALT_BYTES=${codes}\n`);
