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
//    soon as it is read.
const { isProxy } = require('node:util').types;

// The messages of the TypeErrors, as callers match them.
const NOT_AN_OBJECT = 'Expected a DLC Object as the first parameter';
const missingString = (key) => `Missing [${key}:string] property in DLC object`;
// ":string" included, though the property is a boolean.
const MISSING_AFFECTS_CHECKSUM = 'Missing [affects_checksum:string] property in DLC object';
const invalidAbsolutePath = (why) => `Invalid [absolute_path:string] property in DLC object: ${why}`;

// The properties whose texts a checksum reads, and the lists whose string
// elements it reads: the command line's scanner checks their escapes.
const TEXT_PROPERTIES = Object.freeze(['name', 'path', 'absolute_path', 'steam_id', 'vesk_id', 'rail_id']);
const LIST_PROPERTIES = Object.freeze(['dependencies', 'replace_targets']);

const LONE_SURROGATE = /[\ud800-\udbff](?![\udc00-\udfff])|(?<![\ud800-\udbff])[\udc00-\udfff]/g;
// UTF-8 has no lone surrogates: each becomes U+FFFD, as in the add-on.
const wellFormed = String.prototype.toWellFormed
  ? (text) => text.toWellFormed()
  : (text) => text.replace(LONE_SURROGATE, '\ufffd');
const isWellFormed = String.prototype.isWellFormed
  ? (text) => text.isWellFormed()
  : (text) => !new RegExp(LONE_SURROGATE.source).test(text);

// The TypeErrors made here, told apart from what a getter throws.
const ownErrors = new WeakSet();
function invalid(message) {
  const error = new TypeError(message);
  ownErrors.add(error);
  return error;
}
const isInvalidDlcError = (error) => ownErrors.has(error);

// ToString (a Symbol throws), cut at the first U+0000.
function text(value) {
  let string = typeof value === 'string' ? value : `${value}`;
  const zero = string.indexOf('\0');
  if (zero >= 0) string = string.slice(0, zero);
  return wellFormed(string);
}

// The string elements of a real array (not a Proxy of one), whole, in
// order; the length is read again before every element, as element getters
// may change it.
function listText(list) {
  if (!Array.isArray(list) || isProxy(list)) return '';
  let joined = '';
  for (let i = 0; i < list.length; i++) {
    const element = list[i];
    if (typeof element === 'string') joined += wellFormed(element);
  }
  return joined;
}

// Reads `dlc` into `into`: `head`, the text fed before the file, in feed
// order and well-formed (so that the UTF-8 of many joined is the UTF-8 of
// each in turn), and `absolutePath`, as given ('' for none). `into` is the
// caller's, reused from one DLC to the next. Throws what the add-on would,
// before `into` is written.
function readDlc(dlc, into) {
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
    if (absoluteValue.includes('\0')) throw invalid(invalidAbsolutePath('it contains a zero byte'));
    absolutePath = absoluteValue;
  }
  let steamId = text(dlc.steam_id);
  if (steamId === '') steamId = '0';
  const veskId = text(dlc.vesk_id);
  const railValue = dlc.rail_id;
  const railId = railValue === undefined ? '0' : text(railValue);
  const affectsChecksum = Boolean(dlc.affects_checksum);
  const dependencies = listText(dlc.dependencies);
  const replaceTargets = listText(dlc.replace_targets);
  into.head = `${name}${Buffer.byteLength(name, 'utf8')}${path}${steamId}${railId}${veskId}${dependencies}${replaceTargets}${
    affectsChecksum ? 'y' : 'n'
  }`;
  into.absolutePath = absolutePath;
}

module.exports = { readDlc, isInvalidDlcError, TEXT_PROPERTIES, LIST_PROPERTIES };
