'use strict';

// One pass over a manifest's bytes, before JSON.parse sees them, for what
// JSON.parse would let through silently: invalid UTF-8 (decoded as U+FFFD),
// escaped lone surrogates (\ud800, which the add-on reads as U+FFFD too) and
// escaped U+0000 (where the add-on's texts end), integers beyond
// Number.MAX_SAFE_INTEGER (rounded), and nesting deep enough to exhaust the
// stack later. Each finding is tied to the top-level element it is in (the
// DLC index), or to the whole document when that is an object. Syntax errors
// are left to JSON.parse.

const { isUtf8 } = require('node:buffer');
const { TEXT_PROPERTIES, LIST_PROPERTIES } = require('../dlc-object.js');

const MAX_DEPTH = 64;
// Integers of up to 15 digits are exact doubles: no need to look closer.
const SAFE_DIGITS = 15;

const QUOTE = 0x22;
const BACKSLASH = 0x5c;
const COMMA = 0x2c;
const isOpen = (byte) => byte === 0x5b || byte === 0x7b; // [ {
const isClose = (byte) => byte === 0x5d || byte === 0x7d; // ] }
const isNumberStart = (byte) => byte === 0x2d || (byte >= 0x30 && byte <= 0x39);
const isDigit = (byte) => byte >= 0x30 && byte <= 0x39;
const isNumberByte = (byte) => isNumberStart(byte) || byte === 0x2e || byte === 0x2b || byte === 0x45 || byte === 0x65;
const LOWER_U = 0x75;
const COLON = 0x3a;
const OPEN_OBJECT = 0x7b;
// The DLC properties whose strings the checksum feeds (lists: their
// elements): an escape that the add-on would read as something else there
// makes two DLCs collide.
const FED_TEXTS = new Set(TEXT_PROPERTIES);
const FED_LISTS = new Set(LIST_PROPERTIES);

function hexValue(bytes, at) {
  if (at + 4 > bytes.length) return -1;
  const text = bytes.toString('latin1', at, at + 4);
  return /^[0-9a-fA-F]{4}$/.test(text) ? Number.parseInt(text, 16) : -1;
}

// The problem with the \u escape at `at`, if any, and where the scan goes on.
function unicodeEscape(bytes, at) {
  const code = hexValue(bytes, at + 2);
  if (code === 0) return { problem: `an escaped U+0000 (at offset ${at})`, next: at + 6 };
  if (code >= 0xd800 && code <= 0xdbff) {
    const low = bytes[at + 6] === BACKSLASH && bytes[at + 7] === LOWER_U ? hexValue(bytes, at + 8) : -1;
    if (low >= 0xdc00 && low <= 0xdfff) return { next: at + 12 };
  }
  if (code >= 0xd800 && code <= 0xdfff) {
    const name = `U+${code.toString(16).toUpperCase()}`;
    return { problem: `an escaped lone surrogate (${name} at offset ${at})`, next: at + 6 };
  }
  return { next: at + 6 };
}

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

// The fed property a key names, or undefined; `start` and `end` take in its
// quotes. Compared byte by byte, as there is one key a property: decoded
// only when it holds an escape ("n\u0061me" is "name" too).
const FED_KEYS = [...FED_TEXTS, ...FED_LISTS].map((key) => [key, Buffer.from(key, 'latin1')]);
function readKey(bytes, start, end) {
  const length = end - start - 2;
  for (let i = start + 1; i < end - 1; i++) {
    if (bytes[i] === BACKSLASH) {
      try {
        return JSON.parse(bytes.toString('utf8', start, end));
      } catch {
        return undefined;
      }
    }
  }
  for (const [key, text] of FED_KEYS) {
    if (text.length !== length) continue;
    let same = true;
    for (let k = 0; same && k < length; k++) same = bytes[start + 1 + k] === text[k];
    if (same) return key;
  }
  return undefined;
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
  // Open containers, innermost last; in an object, whether a key comes next.
  const containers = [];
  let expectKey = false;
  // The property of the DLC object being read, and the depth of that object.
  let property;
  let dlcDepth = 1;

  const allUtf8 = isUtf8(bytes);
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
      // A string: \u escapes are looked at where the checksum feeds it,
      // other escapes skipped whole; every other byte must be UTF-8 (checked
      // once for the whole file where it all is).
      const start = i;
      const inObject = containers.at(-1) === OPEN_OBJECT;
      const isKey = inObject && expectKey;
      const fed =
        !isKey &&
        ((depth === dlcDepth && inObject && FED_TEXTS.has(property)) ||
          (depth === dlcDepth + 1 && !inObject && FED_LISTS.has(property)));
      i++;
      while (i < bytes.length && bytes[i] !== QUOTE) {
        if (bytes[i] === BACKSLASH) {
          if (bytes[i + 1] !== LOWER_U) {
            i += 2;
            continue;
          }
          const { problem, next } = unicodeEscape(bytes, i);
          if (problem && fed) report(problem);
          i = next;
          continue;
        }
        if (allUtf8 || bytes[i] < 0x80) {
          i++;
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
      if (isKey && depth === dlcDepth) property = readKey(bytes, start, i);
    } else if (isOpen(byte)) {
      if (topLevelArray === null) {
        topLevelArray = byte === 0x5b;
        dlcDepth = topLevelArray ? 2 : 1;
      }
      containers.push(byte);
      expectKey = byte === OPEN_OBJECT;
      depth++;
      if (depth === MAX_DEPTH + 1) report(`nested deeper than ${MAX_DEPTH} levels`);
      i++;
    } else if (isClose(byte)) {
      containers.pop();
      expectKey = false;
      depth--;
      if (depth < dlcDepth) property = undefined;
      i++;
    } else if (byte === COMMA) {
      if (topLevelArray && depth === 1) element++;
      expectKey = containers.at(-1) === OPEN_OBJECT;
      i++;
    } else if (byte === COLON) {
      expectKey = false;
      i++;
    } else if (isNumberStart(byte)) {
      let end = i + 1;
      let digitsOnly = true;
      while (end < bytes.length && isNumberByte(bytes[end])) {
        if (!isDigit(bytes[end])) digitsOnly = false;
        end++;
      }
      // Most numbers are short integers: exact without a closer look.
      if (!(digitsOnly && end - i <= SAFE_DIGITS)) {
        const token = bytes.toString('latin1', i, end);
        const problem = String(Number(token)) === token ? undefined : numberProblem(token);
        if (problem) report(problem);
      }
      i = end;
    } else {
      i++;
    }
  }
  return { elementProblems, documentProblem, topLevelArray: topLevelArray === true };
}

module.exports = { scanManifest, MAX_DEPTH };
