'use strict';

// The wire format of the add-on's batch functions, whose C++ twin is
// src/addon/batch.cc: the DLCs read into what prepareBatch takes, and what
// takeBatchResults and batchProgress give back read into results and
// progress. Every built-in is one taken when the module loaded
// (primordials.js), as in batch.js.
const { CHECKSUM_DIGITS } = require('./limits.js');
const { invalidDlc } = require('./errors.js');
const { percentOf } = require('./progress.js');
const { readDlc, isInvalidDlcError } = require('./dlc-object.js');
const { batchProgress } = require('./binding.js');

const {
  ArrayPrototypePush,
  BufferByteLength,
  Float64Array,
  MapPrototypeGet,
  MapPrototypeHas,
  MapPrototypeSet,
  SafeMap,
  StringPrototypeSlice,
} = require('./primordials.js');

// The texts go to the add-on in strings of about this many UTF-16 units at
// most, well within V8's longest string (a longer text goes alone). Not
// dlc-object.js's MAX_TEXT, which bounds one DLC's head.
const MAX_JOINED_UNITS = 1 << 26;
// The head hashed in place of a manifest entry that could not be read: the
// smallest a head can be (every head ends with the affects_checksum byte).
// Its checksum is never seen: the entry's error is its result.
const PLACEHOLDER = 'n';

// Texts collected into strings of at most about MAX_JOINED_UNITS units, in
// order, those of a string joined by `separator`. Joined as they come: V8
// keeps the concatenation as a rope, flattened once when the add-on reads
// it, which costs a third of collecting them in an array and joining it.
class Groups {
  strings = [];
  #separator;
  #current = '';
  #count = 0;

  constructor(separator = '') {
    this.#separator = separator;
  }

  add(text) {
    if (this.#current.length + text.length > MAX_JOINED_UNITS && this.#count > 0) this.#flush();
    this.#current = this.#count === 0 ? text : this.#current + this.#separator + text;
    this.#count++;
  }

  end() {
    this.#flush();
    return this.strings;
  }

  #flush() {
    ArrayPrototypePush(this.strings, this.#current);
    this.#current = '';
    this.#count = 0;
  }
}

// Every DLC read and checked, in order, in the shape prepareBatch takes (see
// src/addon/batch.cc): the heads one after the other in a few strings, each
// head's length in UTF-8 bytes, and the resolved absolute paths in a few
// strings, joined by U+0000 within each.
// `afterEach(dlc, i)`: called once each DLC is read (verifyAll reads the
// entry's checksum there); it throws as a bad DLC would. `checkKeys(dlc,
// label, i)`: then looks at its own keys (dlc-keys.js), or null.
// With `keepInvalid` (for manifests, which are data), a DLC that fails
// validation or cannot be read at all does not stop the batch: its error
// becomes its result (in `invalid`) and a placeholder without a file is
// hashed in its place.
function readAll(list, { keepInvalid, label, afterEach, checkKeys, cwd = '' }) {
  const invalid = new SafeMap();
  let invalidCount = 0;
  const count = list.length;
  const lengths = new Float64Array(count);
  const heads = new Groups();
  const paths = new Groups('\0');
  const read = { head: '', pieces: undefined, absolutePath: '' };
  for (let i = 0; i < count; i++) {
    const dlc = list[i];
    try {
      readDlc(dlc, read, cwd);
      if (afterEach) afterEach(dlc, i);
      if (checkKeys) checkKeys(dlc, label, i);
    } catch (error) {
      if (!keepInvalid) throw isInvalidDlcError(error) ? invalidDlc(`${label}[${i}]: ${error.message}`) : error;
      MapPrototypeSet(invalid, i, error);
      invalidCount++;
      read.head = PLACEHOLDER;
      read.pieces = undefined;
      read.absolutePath = '';
    }
    if (read.pieces === undefined) {
      heads.add(read.head);
      lengths[i] = BufferByteLength(read.head, 'utf8');
    } else {
      for (let k = 0; k < read.pieces.length; k++) {
        heads.add(read.pieces[k]);
        lengths[i] += BufferByteLength(read.pieces[k], 'utf8');
      }
    }
    paths.add(read.absolutePath);
  }
  return { joined: heads.end(), lengths, paths: paths.end(), invalid, invalidCount };
}

// The add-on's results, taken: [indices, checksums, errors]: the indices in
// the order the DLCs finished, the checksums of those that have one, in that
// order, as one string of hex digits, and [index, Error] pairs for the
// others. Each result goes to its index in `into`; returns the indices. A DLC
// in `invalid` has its TypeError whatever the add-on made of its placeholder.
function takeResults(taken, into, invalid, invalidCount) {
  const indices = taken[0];
  const digits = taken[1];
  const errors = taken[2];
  let digit = 0;
  let error = 0;
  for (let k = 0; k < indices.length; k++) {
    const i = indices[k];
    let result;
    if (error < errors.length && errors[error] === i) {
      result = errors[error + 1];
      error += 2;
    } else {
      result = StringPrototypeSlice(digits, digit, digit + CHECKSUM_DIGITS);
      digit += CHECKSUM_DIGITS;
    }
    if (invalidCount > 0 && MapPrototypeHas(invalid, i)) result = MapPrototypeGet(invalid, i);
    into[i] = result;
  }
  return indices;
}

// Without file bytes to count, how many DLCs are done.
function progressOf(handle, count) {
  const counters = batchProgress(handle);
  const transferred = counters[0];
  const total = counters[1];
  const done = counters[2];
  const percent = percentOf(transferred, total, percentOf(done, count, 100));
  return { transferred, total, percent, done, count, reused: counters[3] };
}

module.exports = { readAll, takeResults, progressOf };
