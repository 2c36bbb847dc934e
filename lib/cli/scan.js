'use strict';

// One pass over a manifest's bytes, before JSON.parse sees them, for what
// JSON.parse would let through silently: invalid UTF-8 (decoded as U+FFFD),
// escaped lone surrogates (\ud800, which the add-on reads as U+FFFD too) and
// escaped U+0000 (where the add-on's texts end) wherever the checksum reads
// the string, integers beyond Number.MAX_SAFE_INTEGER and numbers a double
// cannot hold (rounded), and nesting deep enough to exhaust the stack later.
// Each finding is tied to the top-level element it is in (the DLC index), or
// to the whole document when that is an object. Syntax errors are left to
// JSON.parse. Every step takes time linear in the input.

const { isUtf8 } = require('node:buffer');
const { TEXT_PROPERTIES, LIST_PROPERTIES, COERCED_PROPERTIES } = require('../dlc-object.js');

// Levels of nesting within one DLC object, the object itself included: the
// same whether the DLC is the document or an element of its array, so that
// what --json writes, --check reads.
const MAX_DEPTH = 64;
// Integers of up to 15 digits are exact doubles: no need to look closer.
const SAFE_DIGITS = 15;
// Literals longer than this are cut in messages.
const SHOWN_LITERAL = 40;

const QUOTE = 0x22;
const BACKSLASH = 0x5c;
const COMMA = 0x2c;
const COLON = 0x3a;
const OPEN_ARRAY = 0x5b;
const OPEN_OBJECT = 0x7b;
const LOWER_U = 0x75;
const isOpen = (byte) => byte === OPEN_ARRAY || byte === OPEN_OBJECT;
const isClose = (byte) => byte === 0x5d || byte === 0x7d; // ] }
const isDigit = (byte) => byte >= 0x30 && byte <= 0x39;
const isNumberStart = (byte) => byte === 0x2d || isDigit(byte);
const isNumberByte = (byte) => isNumberStart(byte) || byte === 0x2e || byte === 0x2b || byte === 0x45 || byte === 0x65;

// Where the checksum reads strings, by the DLC property a value belongs to:
// its own string value (every text property); the direct string elements of
// a list; and, for the properties turned into text with String(), every
// string in an array at any depth (String(['a', ['b']]) is "a,b"; through an
// object nothing is read: "[object Object]").
const FED_TEXTS = new Set(TEXT_PROPERTIES);
const FED_LISTS = new Set(LIST_PROPERTIES);
const COERCED = new Set(COERCED_PROPERTIES);
const FEEDS_NOTHING = 0;
const FEEDS_ELEMENTS = 1; // the array's direct string elements
const FEEDS_ALL = 2; // every string in the array and in arrays within it
// An open container as one small integer (no object a level, so that deep
// nesting costs no garbage): the bit OBJECT, and what an array feeds above it.
const OBJECT = 1;
const isObject = (container) => (container & OBJECT) !== 0;
const feedsOf = (container) => container >> 1;

function hexValue(bytes, at) {
  if (at + 4 > bytes.length) return -1;
  let value = 0;
  for (let k = at; k < at + 4; k++) {
    const byte = bytes[k];
    const digit = isDigit(byte) ? byte - 0x30 : (byte | 0x20) >= 0x61 && (byte | 0x20) <= 0x66 ? (byte | 0x20) - 0x57 : -1;
    if (digit < 0) return -1;
    value = value * 16 + digit;
  }
  return value;
}

// A \u escape is 6 bytes, 12 for a surrogate pair. What it says, without
// an object a call: NO_PROBLEM, ESCAPED_NUL, or the code of a lone
// surrogate.
const NO_PROBLEM = -1;
const ESCAPED_NUL = 0;
function escapeLength(bytes, at) {
  const code = hexValue(bytes, at + 2);
  if (code < 0xd800 || code > 0xdbff) return 6;
  const low = bytes[at + 6] === BACKSLASH && bytes[at + 7] === LOWER_U ? hexValue(bytes, at + 8) : -1;
  return low >= 0xdc00 && low <= 0xdfff ? 12 : 6;
}
function escapeProblem(bytes, at, length) {
  const code = hexValue(bytes, at + 2);
  if (code === 0) return ESCAPED_NUL;
  return length === 6 && code >= 0xd800 && code <= 0xdfff ? code : NO_PROBLEM;
}
function escapeMessage(problem, at) {
  if (problem === ESCAPED_NUL) return `an escaped U+0000 (at offset ${at})`;
  return `an escaped lone surrogate (U+${problem.toString(16).toUpperCase()} at offset ${at})`;
}

// Numbers by nesting level, grown as deep as the input goes: two a level,
// no garbage.
class LevelNumbers {
  #values = new Int32Array(512);

  get(level) {
    return level < this.#values.length ? this.#values[level] : -1;
  }

  set(level, value) {
    if (level >= this.#values.length) {
      const larger = new Int32Array(Math.max(this.#values.length * 2, level + 1));
      larger.set(this.#values);
      this.#values = larger;
    }
    this.#values[level] = value;
  }
}

// The open containers, innermost last, one byte each (see OBJECT): deep
// nesting costs one byte a level and no garbage.
class ContainerStack {
  #bytes = new Uint8Array(256);
  length = 0;

  push(container) {
    if (this.length === this.#bytes.length) {
      const larger = new Uint8Array(this.#bytes.length * 2);
      larger.set(this.#bytes);
      this.#bytes = larger;
    }
    this.#bytes[this.length++] = container;
  }

  pop() {
    if (this.length > 0) this.length--;
  }

  // The innermost, or -1 outside every container.
  top() {
    return this.length > 0 ? this.#bytes[this.length - 1] : -1;
  }

  // The container at `level` (1 the outermost), or -1.
  at(level) {
    return level >= 1 && level <= this.length ? this.#bytes[level - 1] : -1;
  }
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

// A key's text, its quotes at `start` and `end - 1`: decoded only when it
// holds an escape ("n\u0061me" is "name" too).
function keyText(bytes, start, end) {
  if (bytes.subarray(start + 1, end - 1).includes(BACKSLASH)) {
    try {
      return JSON.parse(bytes.toString('utf8', start, end));
    } catch {
      return undefined;
    }
  }
  return bytes.toString('utf8', start + 1, end - 1);
}

// A number literal as { sign, digits, exponent }: its significant digits
// without leading or trailing zeros ('0' for zero) and the power of ten of
// the first, so that "1.50", "15e-1" and "1.5" compare equal; null for what
// is not a finite literal ("Infinity"). Linear: no regular expression that
// could backtrack, and no parse of the whole literal as a number.
function normalize(literal) {
  let i = 0;
  const sign = literal[0] === '-' ? '-' : '';
  if (sign) i++;
  const wholeStart = i;
  while (i < literal.length && literal[i] >= '0' && literal[i] <= '9') i++;
  const wholeLength = i - wholeStart;
  let fractionStart = i;
  let fractionEnd = i;
  if (literal[i] === '.') {
    fractionStart = ++i;
    while (i < literal.length && literal[i] >= '0' && literal[i] <= '9') i++;
    fractionEnd = i;
  }
  let exponent = 0;
  if (literal[i] === 'e' || literal[i] === 'E') {
    const text = literal.slice(i + 1);
    if (!/^[+-]?\d+$/.test(text)) return null;
    // Past ten digits, any exponent is out of every double's range.
    exponent = text.replace(/^[+-]/, '').length > 10 ? Math.sign(Number(`${text[0]}1`) || 1) * 1e10 : Number(text);
    i = literal.length;
  }
  if (i !== literal.length || wholeLength + fractionEnd - fractionStart === 0) return null;
  const all = literal.slice(wholeStart, wholeStart + wholeLength) + literal.slice(fractionStart, fractionEnd);
  let first = 0;
  while (first < all.length && all[first] === '0') first++;
  let last = all.length;
  while (last > first && all[last - 1] === '0') last--;
  if (first === last) return { sign: '', digits: '0', exponent: 0 };
  return { sign, digits: all.slice(first, last), exponent: exponent + wholeLength - first - 1 };
}

const sameNumber = (a, b) => a !== null && b !== null && a.sign === b.sign && a.digits === b.digits && a.exponent === b.exponent;

const shown = (token) =>
  token.length <= SHOWN_LITERAL ? token : `${token.slice(0, 20)}…${token.slice(-10)} (${token.length} characters)`;

// The greatest integer a double holds with every integer below it.
const MAX_SAFE_DIGITS = String(Number.MAX_SAFE_INTEGER);

// JSON.parse rounds a literal to the nearest double: the checksum would
// then feed, and --json write back, another number than the one written.
// Integers past MAX_SAFE_INTEGER are refused even where the double is exact:
// 2^53 + 1 would read as 2^53 too. A double's shortest form has 17
// significant digits at most, so a longer literal never reads back as
// written; only short literals are parsed.
function numberProblem(token) {
  const beyond = (kind) => `the ${kind} ${shown(token)} is beyond Number.MAX_SAFE_INTEGER; write it as a string`;
  const inexact = `the number ${shown(token)} cannot be held exactly and would change; write it as a string`;
  const literal = normalize(token);
  if (literal === null) return undefined; // not a number: JSON.parse says so
  if (/^-?\d+$/.test(token)) {
    const digits = token.replace(/^-/, '');
    if (digits.length > MAX_SAFE_DIGITS.length || (digits.length === MAX_SAFE_DIGITS.length && digits > MAX_SAFE_DIGITS)) {
      return beyond('integer');
    }
    return undefined;
  }
  if (literal.digits === '0') return undefined;
  if (literal.digits.length > 17 || Math.abs(literal.exponent) > 400) return inexact;
  const value = Number(`${literal.sign}${literal.digits[0]}.${literal.digits.slice(1)}e${literal.exponent}`);
  if (Number.isInteger(value) && !Number.isSafeInteger(value)) return beyond('number');
  return sameNumber(literal, normalize(String(value))) ? undefined : inexact;
}

// Returns { elementProblems: Map<index, message>, documentProblem: message
// or undefined, topLevelArray: boolean }: the first problem of each element.
// `start`: where the JSON text begins in `bytes` (after a byte-order mark);
// offsets in messages count from the first byte of `bytes`.
function scanManifest(bytes, start = 0) {
  // Every problem found, in order: { element, message, dropped }. A problem
  // in a value that a later duplicate key replaces (JSON.parse keeps the
  // last, in an object at any depth) is dropped; only escapes and numbers
  // are, as they vanish with their value.
  const problems = [];
  let topLevelArray = null;
  let element = 0;
  const containers = new ContainerStack();
  let expectKey = false;
  // The DLC object's property being read, and the level of that object.
  let property;
  let dlcDepth = 1;
  // For each open object, by its level: where its current key is in the
  // input (its quotes), and, once a problem lies in one of its values, key
  // -> indexes of the droppable problems within that key's value.
  const keyStarts = new LevelNumbers();
  const keyEnds = new LevelNumbers();
  const droppable = [];

  const allUtf8 = isUtf8(bytes.subarray(start));
  const depth = () => containers.length;
  // A level's droppable problems are forgotten as it opens and closes; only
  // the levels report() registers at have any, so the array stays as short
  // as they are however deep the input goes (grown a level at a time, it
  // took Node 26 superlinear time).
  const forgetDroppable = () => {
    if (depth() <= dlcDepth + MAX_DEPTH) droppable[depth()] = undefined;
  };
  // Registered with every enclosing object's current key, from the DLC
  // object down: a later duplicate of any of them drops it. Past the depth
  // a DLC may have, its element is refused anyway: the levels a problem
  // climbs are bounded, and time stays linear.
  const report = (message, canDrop) => {
    const index = problems.length;
    problems.push({ element: topLevelArray && depth() >= 1 ? element : -1, message, dropped: false });
    if (!canDrop) return;
    const deepest = Math.min(depth(), dlcDepth + MAX_DEPTH);
    for (let level = dlcDepth; level <= deepest; level++) {
      if (!isObject(containers.at(level)) || keyStarts.get(level) < 0) continue;
      const key = keyText(bytes, keyStarts.get(level), keyEnds.get(level));
      droppable[level] ??= new Map();
      const list = droppable[level].get(key);
      if (list) list.push(index);
      else droppable[level].set(key, [index]);
    }
  };

  for (let i = start; i < bytes.length; ) {
    const byte = bytes[i];
    const top = containers.top();
    const inside = top < 0 ? undefined : top;
    if (byte === QUOTE) {
      // A string: \u escapes are looked at where the checksum feeds it,
      // other escapes skipped whole; every other byte must be UTF-8 (checked
      // once for the whole file where it all is).
      const stringStart = i;
      const isKey = inside !== undefined && isObject(inside) && expectKey;
      const fed =
        !isKey &&
        inside !== undefined &&
        (isObject(inside) ? depth() === dlcDepth && FED_TEXTS.has(property) : feedsOf(inside) !== FEEDS_NOTHING);
      i++;
      while (i < bytes.length && bytes[i] !== QUOTE) {
        if (bytes[i] === BACKSLASH) {
          if (bytes[i + 1] !== LOWER_U) {
            i += 2;
            continue;
          }
          const length = escapeLength(bytes, i);
          if (fed) {
            const problem = escapeProblem(bytes, i, length);
            if (problem !== NO_PROBLEM) report(escapeMessage(problem, i), true);
          }
          i += length;
          continue;
        }
        if (allUtf8 || bytes[i] < 0x80) {
          i++;
          continue;
        }
        const length = utf8SequenceLength(bytes, i);
        if (length === 0) {
          report(`invalid UTF-8 (byte 0x${bytes[i].toString(16)} at offset ${i})`, false);
          i++;
        } else {
          i += length;
        }
      }
      i++;
      if (isKey) {
        const level = depth();
        keyStarts.set(level, stringStart);
        keyEnds.set(level, i);
        if (level === dlcDepth) property = keyText(bytes, stringStart, i);
        // The value read before under this key gives way to this one.
        if (droppable[level] !== undefined && droppable[level].size > 0) {
          const key = level === dlcDepth ? property : keyText(bytes, stringStart, i);
          const earlier = droppable[level].get(key);
          if (earlier) {
            for (const index of earlier) problems[index].dropped = true;
            droppable[level].delete(key);
          }
        }
      }
    } else if (isOpen(byte)) {
      if (topLevelArray === null) {
        topLevelArray = byte === OPEN_ARRAY;
        dlcDepth = topLevelArray ? 2 : 1;
      }
      const object = byte === OPEN_OBJECT;
      let feeds = FEEDS_NOTHING;
      if (!object && inside !== undefined) {
        if (depth() === dlcDepth && isObject(inside)) {
          if (FED_LISTS.has(property)) feeds = FEEDS_ELEMENTS;
          else if (COERCED.has(property)) feeds = FEEDS_ALL;
        } else if (!isObject(inside) && feedsOf(inside) === FEEDS_ALL) {
          feeds = FEEDS_ALL;
        }
      }
      containers.push((feeds << 1) | (object ? OBJECT : 0));
      expectKey = object;
      keyStarts.set(depth(), -1);
      forgetDroppable();
      if (depth() === dlcDepth) property = undefined;
      if (depth() - dlcDepth + 1 === MAX_DEPTH + 1) report(`nested deeper than ${MAX_DEPTH} levels`, false);
      i++;
    } else if (isClose(byte)) {
      forgetDroppable();
      containers.pop();
      expectKey = false;
      if (depth() < dlcDepth) property = undefined;
      i++;
    } else if (byte === COMMA) {
      if (topLevelArray && depth() === 1) element++;
      expectKey = inside !== undefined && isObject(inside);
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
        const problem = numberProblem(bytes.toString('latin1', i, end));
        if (problem) report(problem, true);
      }
      i = end;
    } else {
      i++;
    }
  }

  const elementProblems = new Map();
  let documentProblem;
  for (const { element: at, message, dropped } of problems) {
    if (dropped) continue;
    if (at >= 0) {
      if (!elementProblems.has(at)) elementProblems.set(at, message);
    } else if (documentProblem === undefined) {
      documentProblem = message;
    }
  }
  return { elementProblems, documentProblem, topLevelArray: topLevelArray === true };
}

module.exports = { scanManifest, MAX_DEPTH };
