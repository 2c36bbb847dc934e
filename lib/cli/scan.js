'use strict';

// One pass over a manifest's bytes, before JSON.parse sees them, for what
// JSON.parse would let through silently: invalid UTF-8 (decoded as U+FFFD),
// integers beyond Number.MAX_SAFE_INTEGER (rounded), and nesting deep enough
// to exhaust the stack later. Each finding is tied to the top-level element
// it is in (the DLC index), or to the whole document when that is an object.
// Syntax errors are left to JSON.parse.

const MAX_DEPTH = 64;

const QUOTE = 0x22;
const BACKSLASH = 0x5c;
const COMMA = 0x2c;
const isOpen = (byte) => byte === 0x5b || byte === 0x7b; // [ {
const isClose = (byte) => byte === 0x5d || byte === 0x7d; // ] }
const isNumberStart = (byte) => byte === 0x2d || (byte >= 0x30 && byte <= 0x39);
const isNumberByte = (byte) => isNumberStart(byte) || byte === 0x2e || byte === 0x2b || byte === 0x45 || byte === 0x65;

// Length of the valid UTF-8 sequence at `i`, or 0 when it is invalid
// (overlong forms, surrogates and code points past U+10FFFF included).
function utf8SequenceLength(bytes, i) {
  const lead = bytes[i];
  const cont = (k) => i + k < bytes.length && (bytes[i + k] & 0xc0) === 0x80;
  if (lead < 0x80) return 1;
  if (lead >= 0xc2 && lead <= 0xdf) return cont(1) ? 2 : 0;
  if (lead >= 0xe0 && lead <= 0xef) {
    if (!cont(1) || !cont(2)) return 0;
    const second = bytes[i + 1];
    if (lead === 0xe0 && second < 0xa0) return 0; // overlong
    if (lead === 0xed && second >= 0xa0) return 0; // a surrogate
    return 3;
  }
  if (lead >= 0xf0 && lead <= 0xf4) {
    if (!cont(1) || !cont(2) || !cont(3)) return 0;
    const second = bytes[i + 1];
    if (lead === 0xf0 && second < 0x90) return 0; // overlong
    if (lead === 0xf4 && second >= 0x90) return 0; // past U+10FFFF
    return 4;
  }
  return 0;
}

// A number literal as sign, significant digits and the exponent of its
// first digit, so that "1.50", "15e-1" and "1.5" compare equal.
function normalize(literal) {
  const match = /^(-?)(\d*)(?:\.(\d*))?(?:[eE]([+-]?\d+))?$/.exec(literal);
  if (!match) return null;
  const [, sign, whole = '', fraction = '', exponent = '0'] = match;
  const all = whole + fraction;
  const leading = all.length - all.replace(/^0+/, '').length;
  const digits = all.slice(leading).replace(/0+$/, '');
  if (digits === '') return '0';
  return `${sign}${digits}e${Number(exponent) + whole.length - leading}`;
}

// JSON.parse rounds a literal to the nearest double: the checksum would
// then feed, and --json write back, another number than the one written.
// Integers past MAX_SAFE_INTEGER are refused even where the double is exact:
// 2^53 + 1 would read as 2^53 too.
function numberProblem(token) {
  const value = Number(token);
  const integer = /^-?\d+$/.test(token);
  if (normalize(token) === normalize(String(value)) && !(integer && !Number.isSafeInteger(value))) {
    return undefined;
  }
  if (integer) {
    return `the integer ${token} is beyond Number.MAX_SAFE_INTEGER; write it as a string`;
  }
  return `the number ${token} cannot be held exactly and would change; write it as a string`;
}

// Returns { elementProblems: Map<index, message>, documentProblem: message
// or undefined, topLevelArray: boolean }: the first problem of each element.
function scanManifest(bytes) {
  const elementProblems = new Map();
  let documentProblem;
  let topLevelArray = null;
  let depth = 0;
  let element = 0;

  const report = (message) => {
    if (topLevelArray && depth >= 1) {
      if (!elementProblems.has(element)) elementProblems.set(element, message);
    } else if (documentProblem === undefined) {
      documentProblem = message;
    }
  };

  for (let i = 0; i < bytes.length; ) {
    const byte = bytes[i];
    if (byte === QUOTE) {
      // A string: escapes are skipped whole, every other byte must be UTF-8.
      i++;
      while (i < bytes.length && bytes[i] !== QUOTE) {
        if (bytes[i] === BACKSLASH) {
          i += 2;
          continue;
        }
        const length = utf8SequenceLength(bytes, i);
        if (length === 0) {
          report(`invalid UTF-8 (byte 0x${bytes[i].toString(16)} at offset ${i})`);
          i++;
        } else {
          i += length;
        }
      }
      i++;
    } else if (isOpen(byte)) {
      if (topLevelArray === null) topLevelArray = byte === 0x5b;
      depth++;
      if (depth === MAX_DEPTH + 1) report(`nested deeper than ${MAX_DEPTH} levels`);
      i++;
    } else if (isClose(byte)) {
      depth--;
      i++;
    } else if (byte === COMMA) {
      if (topLevelArray && depth === 1) element++;
      i++;
    } else if (isNumberStart(byte)) {
      let end = i + 1;
      while (end < bytes.length && isNumberByte(bytes[end])) end++;
      const token = bytes.toString('latin1', i, end);
      const problem = numberProblem(token);
      if (problem) report(problem);
      i = end;
    } else {
      i++;
    }
  }
  return { elementProblems, documentProblem, topLevelArray: topLevelArray === true };
}

module.exports = { scanManifest, MAX_DEPTH };
