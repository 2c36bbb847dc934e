'use strict';

// A DLC object read into what its checksum feeds before the file (its
// head), in JavaScript, for checksumAll(): a call into native code for every
// object of an install would cost more than hashing it.
//
// Twin: src/addon/dlc_object.cc reads DLC objects for DLCChecksum and
// checksum(). The reads, their order, the coercions, the defaults and the
// TypeErrors are the same; test/dlc-object.test.js holds the two together:
//  - validation reads name, name, vesk_id, vesk_id and affects_checksum;
//  - then name, path, absolute_path, steam_id, vesk_id, rail_id,
//    affects_checksum, dependencies and replace_targets, each coerced as
//    soon as it is read; a relative absolute_path is resolved then.
// No built-in is looked up after the module loads (see primordials.js).
const {
  ArrayIsArray,
  ArrayPrototypePush,
  BufferByteLength,
  WeakSet,
  StringPrototypeIncludes,
  StringPrototypeIndexOf,
  StringPrototypeIsWellFormed,
  StringPrototypeReplace,
  StringPrototypeSlice,
  StringPrototypeToWellFormed,
  WeakSetPrototypeAdd,
  WeakSetPrototypeHas,
  isProxy,
} = require('./primordials.js');
const { invalidDlc } = require('./errors.js');

// The messages of the TypeErrors, as callers match them.
const NOT_AN_OBJECT = 'Expected a DLC Object as the first parameter';
const missingString = (key) => `Missing [${key}:string] property in DLC object`;
// ":string" included, though the property is a boolean.
const MISSING_AFFECTS_CHECKSUM = 'Missing [affects_checksum:string] property in DLC object';
const invalidAbsolutePath = (why) => `Invalid [absolute_path:string] property in DLC object: ${why}`;

// The properties whose texts a checksum reads, those of them turned into
// text whatever their type (String(value): an array's strings at any depth
// join the text), and the lists whose string elements it reads. The command
// line's scanner checks the escapes of all these strings.
const TEXT_PROPERTIES = Object.freeze(['name', 'path', 'absolute_path', 'steam_id', 'vesk_id', 'rail_id']);
const COERCED_PROPERTIES = Object.freeze(['steam_id', 'rail_id']);
const LIST_PROPERTIES = Object.freeze(['dependencies', 'replace_targets']);

// A head longer than this many UTF-16 units is handed over in pieces: V8's
// strings end at 2^29 - 24, and a DLC's texts together may pass that.
const MAX_TEXT = 1 << 26;

const LONE_SURROGATE = /[\ud800-\udbff](?![\udc00-\udfff])|(?<![\ud800-\udbff])[\udc00-\udfff]/g;
// UTF-8 has no lone surrogates: each becomes U+FFFD, as in the add-on.
const wellFormed = StringPrototypeToWellFormed
  ? (text) => StringPrototypeToWellFormed(text)
  : (text) => StringPrototypeReplace(text, LONE_SURROGATE, '\ufffd');
const isWellFormed = StringPrototypeIsWellFormed
  ? (text) => StringPrototypeIsWellFormed(text)
  : (text) => StringPrototypeReplace(text, LONE_SURROGATE, '') === text;

// The TypeErrors made here, told apart from what a getter throws, with the
// code src/addon/dlc_object.cc gives its twins.
const ownErrors = new WeakSet();
function invalid(message) {
  const error = invalidDlc(message);
  WeakSetPrototypeAdd(ownErrors, error);
  return error;
}
const isInvalidDlcError = (error) => WeakSetPrototypeHas(ownErrors, error);

// ToString (a Symbol throws), cut at the first U+0000.
function text(value) {
  let string = typeof value === 'string' ? value : `${value}`;
  const zero = StringPrototypeIndexOf(string, '\0');
  if (zero >= 0) string = StringPrototypeSlice(string, 0, zero);
  return wellFormed(string);
}

// The string elements of a real array (not a Proxy of one, revoked or
// not), whole, in order; the length is read again before every element, as
// element getters may change it. A string, or pieces of at most MAX_TEXT
// units (a longer element alone) when they would not fit in one.
function listText(list) {
  if (isProxy(list) || !ArrayIsArray(list)) return '';
  let joined = '';
  let pieces;
  for (let i = 0; i < list.length; i++) {
    const element = list[i];
    if (typeof element !== 'string') continue;
    const piece = wellFormed(element);
    if (joined.length + piece.length <= MAX_TEXT) {
      joined += piece;
      continue;
    }
    pieces ??= [];
    if (joined !== '') ArrayPrototypePush(pieces, joined);
    joined = piece;
  }
  if (pieces === undefined) return joined;
  if (joined !== '') ArrayPrototypePush(pieces, joined);
  return pieces;
}

// A relative path made absolute now, as the add-on makes it at the call:
// a getter that changes the current directory later changes nothing.
// `resolvePath` is the add-on's own (Windows resolves every path its way).
const WINDOWS = process.platform === 'win32';
// `base`: the folder a relative path resolves against ('' for the current
// one), absolute.
let resolvePath;
function resolved(file, base) {
  if (!WINDOWS && file[0] === '/') return file;
  resolvePath ??= require('./binding.js').resolvePath;
  return resolvePath(file, base);
}

function pushList(pieces, list) {
  if (typeof list === 'string') ArrayPrototypePush(pieces, list);
  else for (let i = 0; i < list.length; i++) ArrayPrototypePush(pieces, list[i]);
}

// Reads `dlc` into `into`, the caller's, reused from one DLC to the next:
//  - head: the text fed before the file, in feed order and well-formed (so
//    that the UTF-8 of many joined is the UTF-8 of each in turn); or
//    undefined, and
//  - pieces: that text in pieces, when it is longer than MAX_TEXT;
//  - absolutePath: resolved ('' for none), against `base` when given.
// Throws what the add-on would, before `into` is written.
function readDlc(dlc, into, base = '') {
  if (dlc === null || (typeof dlc !== 'object' && typeof dlc !== 'function')) {
    throw invalid(NOT_AN_OBJECT);
  }
  if (typeof dlc.name !== 'string') throw invalid(missingString('name'));
  void dlc.name;
  if (typeof dlc.vesk_id !== 'string') throw invalid(missingString('vesk_id'));
  void dlc.vesk_id;
  if (typeof dlc.affects_checksum !== 'boolean') throw invalid(MISSING_AFFECTS_CHECKSUM);

  const name = text(dlc.name);
  const pathValue = dlc.path;
  const path = typeof pathValue === 'string' ? text(pathValue) : '';
  const absoluteValue = dlc.absolute_path;
  let absolutePath = '';
  if (typeof absoluteValue === 'string') {
    if (!isWellFormed(absoluteValue)) throw invalid(invalidAbsolutePath('it contains a lone UTF-16 surrogate'));
    if (StringPrototypeIncludes(absoluteValue, '\0')) throw invalid(invalidAbsolutePath('it contains a zero byte'));
    if (absoluteValue !== '') absolutePath = resolved(absoluteValue, base);
  }
  let steamId = text(dlc.steam_id);
  if (steamId === '') steamId = '0';
  const veskId = text(dlc.vesk_id);
  const railValue = dlc.rail_id;
  const railId = railValue === undefined ? '0' : text(railValue);
  const affectsChecksum = !!dlc.affects_checksum;
  const dependencies = listText(dlc.dependencies);
  const replaceTargets = listText(dlc.replace_targets);

  const nameLength = `${BufferByteLength(name, 'utf8')}`;
  into.absolutePath = absolutePath;
  // The head's pieces in feed order (its twin: head_pieces, src/dlc/feed.cc);
  // a list too long for one string is an array of pieces.
  const parts = [name, nameLength, path, steamId, railId, veskId, dependencies, replaceTargets, affectsChecksum ? 'y' : 'n'];
  // By index, not by the array's iterator (which a getter may replace).
  if (typeof parts[6] === 'string' && typeof parts[7] === 'string' &&
      parts[0].length + parts[1].length + parts[2].length + parts[3].length + parts[4].length + parts[5].length +
        parts[6].length + parts[7].length + parts[8].length <= MAX_TEXT) {
    // One template: V8 keeps a rope, flattened once by the add-on, and the
    // array need never be made.
    into.head = `${parts[0]}${parts[1]}${parts[2]}${parts[3]}${parts[4]}${parts[5]}${parts[6]}${parts[7]}${parts[8]}`;
    into.pieces = undefined;
    return;
  }
  const pieces = [];
  for (let i = 0; i < parts.length; i++) pushList(pieces, parts[i]);
  into.head = undefined;
  into.pieces = pieces;
}

module.exports = { readDlc, isInvalidDlcError, TEXT_PROPERTIES, COERCED_PROPERTIES, LIST_PROPERTIES, MAX_TEXT };
