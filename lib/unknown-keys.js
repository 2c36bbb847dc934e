'use strict';

// Keys that are no DLC property, or no option: a typo in a key makes a DLC
// that is hashed without what it meant (a manifest that always passes), so
// a key that nearly names a property the object lacks is reported, and
// `strict` refuses every unknown key. Apart from the readers
// (dlc-object.js and its twin): DLCChecksum keeps ignoring other
// properties, and the keys of a Proxy are not looked at, so that no trap
// runs for this that did not run before.
const {
  ArrayPrototypePush,
  MathMin,
  ObjectPrototypeHasOwnProperty,
  Set,
  SetPrototypeAdd,
  SetPrototypeHas,
  StringPrototypeToLowerCase,
  isProxy,
} = require('./primordials.js');
const { invalidDlc } = require('./errors.js');

// The DLC object's nine properties, in the readers' order.
const DLC_PROPERTIES = Object.freeze([
  'name', 'path', 'absolute_path', 'steam_id', 'vesk_id', 'rail_id', 'affects_checksum', 'dependencies', 'replace_targets',
]);

// Names of at most this many letters may be one edit off, longer ones two:
// 'game' and 'hash' are words of their own, not typos of 'name' or 'path'.
const SHORT_NAME = 5;

// Edits (insertions, deletions, substitutions, swaps of neighbours) from
// `a` to `b`; more than `most` counts as most + 1.
function distance(a, b, most) {
  if (a.length - b.length > most || b.length - a.length > most) return most + 1;
  let before = null;
  let row = [];
  for (let k = 0; k <= b.length; k++) row[k] = k;
  for (let i = 1; i <= a.length; i++) {
    const next = [i];
    for (let k = 1; k <= b.length; k++) {
      let best = MathMin(row[k] + 1, next[k - 1] + 1, row[k - 1] + (a[i - 1] === b[k - 1] ? 0 : 1));
      if (before && i > 1 && k > 1 && a[i - 1] === b[k - 2] && a[i - 2] === b[k - 1]) best = MathMin(best, before[k - 2] + 1);
      next[k] = best;
    }
    before = row;
    row = next;
  }
  return row[b.length];
}

// The same word in another case style: absolutePath, Absolute-Path.
function folded(key) {
  let letters = '';
  for (let i = 0; i < key.length; i++) if (key[i] !== '_' && key[i] !== '-') letters += key[i];
  return StringPrototypeToLowerCase(letters);
}

// The name in `names` that `key` most likely meant, or undefined.
function nearest(key, names) {
  let best;
  let bestDistance = Infinity;
  const foldedKey = folded(key);
  for (let i = 0; i < names.length; i++) {
    const name = names[i];
    if (foldedKey === folded(name)) return name;
    const most = name.length <= SHORT_NAME ? 1 : 2;
    const d = distance(key, name, most);
    if (d <= most && d < bestDistance) {
      best = name;
      bestDistance = d;
    }
  }
  return best;
}

// Whether a key is one of the DLC object's properties: a switch of
// constant strings, which V8 compares by their interned pointers.
function isDlcProperty(key) {
  switch (key) {
    case 'name':
    case 'path':
    case 'absolute_path':
    case 'steam_id':
    case 'vesk_id':
    case 'rail_id':
    case 'affects_checksum':
    case 'dependencies':
    case 'replace_targets':
      return true;
    default:
      return false;
  }
}

// A lookup of names: known(key).
function namesOf(...lists) {
  const known = new Set();
  for (let l = 0; l < lists.length; l++) {
    for (let i = 0; i < lists[l].length; i++) SetPrototypeAdd(known, lists[l][i]);
  }
  return (key) => SetPrototypeHas(known, key);
}

// Checks the own keys of one object: `known(key)` says whether a key is in
// order; each other own key is handed to `unknown(key)`, which is rare and
// may take its time (nearest, a warning, a throw). for...in rather than
// Object.keys: objects of one shape share V8's cached list of their keys,
// and nothing is allocated. An inherited key is looked at no further.
function forEachUnknownKey(object, known, unknown) {
  if (object === null || (typeof object !== 'object' && typeof object !== 'function') || isProxy(object)) return;
  for (const key in object) {
    if (!known(key) && ObjectPrototypeHasOwnProperty(object, key)) unknown(key);
  }
}

// What an unknown key of an object is: with `strict`, ERR_INVALID_DLC
// (prefixed with `label`); else, when it nearly names one of `names` that
// the object lacks, `found(key, meant)`.
function judgeKey(object, key, { names, found, strict = false, label = '' }) {
  const meant = nearest(key, names);
  if (strict) {
    const hint = meant === undefined ? '' : ` (did you mean ${meant}?)`;
    throw invalidDlc(`${label}Unknown [${key}] property in DLC object${hint}`);
  }
  if (meant !== undefined && !(meant in object)) found(key, meant);
}

// Both, for objects seldom checked (options).
function checkKeys(object, { known, names, found }) {
  forEachUnknownKey(object, known, (key) => judgeKey(object, key, { names, found }));
}

// One warning for each key and call: a batch of DLCs with one typo says it
// once.
function keyWarnings(emit) {
  const told = [];
  return (key, meant, where) => {
    for (let i = 0; i < told.length; i++) if (told[i] === key) return;
    ArrayPrototypePush(told, key);
    emit(key, meant, where);
  };
}

module.exports = { DLC_PROPERTIES, checkKeys, forEachUnknownKey, isDlcProperty, judgeKey, keyWarnings, namesOf, nearest };
