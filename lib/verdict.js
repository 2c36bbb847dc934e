'use strict';

// What verifyAll and the command line's --check make of a result against
// what a manifest entry says it should be.
//
// A manifest entry is a DLC object with the checksum it should have:
// "checksum": 32 hexadecimal digits. An entry whose DLC could not be hashed
// when the manifest was written (--json: its file missing or unreadable, or
// the entry invalid) keeps its place with "checksum": null and
// "checksum_error": { "code", "message" }, why not: it never verifies clean,
// and an older version, which knows no null checksum, refuses it loudly.
const { FileUnavailableError } = require('./errors.js');
const { CHECKSUM_DIGITS } = require('./limits.js');
const { StringPrototypeCharCodeAt, StringPrototypeSlice, StringPrototypeToLowerCase } = require('./primordials.js');

const MISSING_CHECKSUM = 'Missing [checksum:string] property in manifest entry';
// The keys a manifest entry adds to its DLC object.
const MANIFEST_KEYS = Object.freeze(['checksum', 'checksum_error']);

// Whether `text` is CHECKSUM_DIGITS hexadecimal digits, in either case. By
// hand: a regular expression's test looks up RegExp.prototype.exec at every
// call, which a DLC's getter may have replaced.
function isChecksum(text) {
  if (text.length !== CHECKSUM_DIGITS) return false;
  for (let i = 0; i < CHECKSUM_DIGITS; i++) {
    const c = StringPrototypeCharCodeAt(text, i);
    const digit = c >= 0x30 && c <= 0x39;
    const letter = (c >= 0x41 && c <= 0x46) || (c >= 0x61 && c <= 0x66);
    if (!digit && !letter) return false;
  }
  return true;
}

// Why `value`, an entry's expected checksum, cannot be verified against, or
// undefined.
function expectedChecksumProblem(value) {
  if (typeof value !== 'string') return MISSING_CHECKSUM;
  if (!isChecksum(value)) {
    return `invalid checksum '${StringPrototypeSlice(value, 0, 40)}' in manifest entry: it must be ${CHECKSUM_DIGITS} hexadecimal digits`;
  }
  return undefined;
}

// What an entry says it should be, each property read once (a getter may
// answer differently the next time): { expected } (the checksum),
// { unrecorded } (why none was recorded), or { problem }.
function expectationOf(entry) {
  if (entry === null || (typeof entry !== 'object' && typeof entry !== 'function')) return { problem: MISSING_CHECKSUM };
  const value = entry.checksum;
  if (value === null) {
    const recorded = entry.checksum_error;
    const message = recorded !== null && typeof recorded === 'object' ? recorded.message : undefined;
    if (typeof message === 'string') return { unrecorded: message };
    return { problem: 'a null checksum in manifest entry without a "checksum_error" object that says why' };
  }
  const problem = expectedChecksumProblem(value);
  return problem === undefined ? { expected: value } : { problem };
}

// The manifest's record that a DLC had no checksum when it was written.
function unrecordedError(message) {
  const error = new Error(`no checksum was recorded for it when the manifest was written: ${message}`);
  error.code = 'ERR_DLC_CHECKSUM_NOT_RECORDED';
  return error;
}

// What a result says of an entry with that expectation: the status of the
// command line's --check. A file that cannot be hashed is missing; an entry
// that recorded no checksum never passes.
function verdict(result, expectation) {
  if (result instanceof FileUnavailableError) return { status: 'missing', error: result };
  if (result instanceof Error) return { status: 'failed', error: result };
  if (expectation.unrecorded !== undefined) {
    return { status: 'failed', checksum: result, error: unrecordedError(expectation.unrecorded) };
  }
  return {
    status: result === StringPrototypeToLowerCase(expectation.expected) ? 'ok' : 'failed',
    checksum: result,
  };
}

module.exports = { verdict, expectationOf, expectedChecksumProblem, MANIFEST_KEYS };
