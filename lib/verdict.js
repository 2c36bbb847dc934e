'use strict';

// What verifyAll and the command line's --check make of a result against
// the checksum an entry should have.
const { FileUnavailableError } = require('./errors.js');
const { RegExpPrototypeTest, StringPrototypeSlice, StringPrototypeToLowerCase } = require('./primordials.js');

const CHECKSUM = /^[0-9a-f]{32}$/i;

// The checksum an entry says it should have (read once: a getter may
// answer differently the next time).
const expectedChecksumOf = (entry) =>
  entry !== null && (typeof entry === 'object' || typeof entry === 'function') ? entry.checksum : undefined;

// Why `value`, an entry's expected checksum, cannot be verified against, or
// undefined.
function expectedChecksumProblem(value) {
  if (typeof value !== 'string') return 'Missing [checksum:string] property in manifest entry';
  if (!RegExpPrototypeTest(CHECKSUM, value)) {
    return `invalid checksum '${StringPrototypeSlice(value, 0, 40)}' in manifest entry: it must be 32 hexadecimal digits`;
  }
  return undefined;
}

// What a result says of an entry with the expected checksum: the status of
// the command line's --check.
function verdict(result, expected) {
  if (result instanceof FileUnavailableError) return { status: 'missing', error: result };
  if (result instanceof Error) return { status: 'failed', error: result };
  return { status: result === StringPrototypeToLowerCase(expected) ? 'ok' : 'failed', checksum: result };
}

module.exports = { verdict, expectedChecksumOf, expectedChecksumProblem };
