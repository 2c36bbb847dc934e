'use strict';

// The wire between a batch and the add-on (its C++ twin: src/addon/batch.cc
// and batch_options.cc): the DLCs read into the texts prepareBatch takes,
// and BatchWire, which owns the batch's native handle and makes every call
// of the binding on it, each giving named fields. Every built-in is one
// taken when the module loaded (primordials.js), as in batch.js.
const { CHECKSUM_DIGITS } = require('./limits.js');
const { invalidDlc } = require('./errors.js');
const { percentOf } = require('./progress.js');
const { readDlc, isInvalidDlcError } = require('./dlc-object.js');
const {
  prepareBatch,
  planBatch,
  startBatchWorker,
  abortBatch,
  batchProgress,
  takeBatchResults,
  batchCache,
  saveBatchCache,
  batchDisks,
  releaseBatch,
} = require('./binding.js');

const {
  ArrayPrototypePush,
  BufferByteLength,
  Float64Array,
  Map,
  MapPrototypeGet,
  MapPrototypeHas,
  MapPrototypeSet,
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

// Every DLC read and checked, in order, into the texts prepareBatch takes
// (see src/addon/batch.cc): `heads`, the heads one after the other in a few
// strings; `lengths`, each head's length in UTF-8 bytes; and `paths`, the
// resolved absolute paths in a few strings, joined by U+0000 within each.
// `afterEach(dlc, i)`: called once each DLC is read (verifyAll reads the
// entry's checksum there); it throws as a bad DLC would. `checkKeys(dlc,
// label, i)`: then looks at its own keys (dlc-keys.js), or null.
// With `keepInvalid` (for manifests, which are data), a DLC that fails
// validation or cannot be read at all does not stop the batch: its error
// becomes its result (in `invalid`) and a placeholder without a file is
// hashed in its place.
function readAll(list, { keepInvalid, label, afterEach, checkKeys, cwd = '' }) {
  const invalid = new Map();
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
  return { texts: { __proto__: null, heads: heads.end(), lengths, paths: paths.end() }, invalid, invalidCount };
}

// One batch in the add-on, from prepareBatch (with `texts` from readAll and
// the options object of options.js's engineOptions) to its release.
class BatchWire {
  #handle;
  // How many workers the batch wants: at most the options' maxWorkers, and
  // one for each DLC file.
  workers;

  constructor(texts, engineOptions) {
    const { handle, workers } = prepareBatch(texts, engineOptions);
    this.#handle = handle;
    this.workers = workers;
  }

  // The plan, alone, on a batch thread (a cache answers the unchanged files
  // there): then(undefined, { dlcs, files }) left to hash, or then(Error).
  plan(then) {
    planBatch(this.#handle, then);
  }

  // One more worker on a batch thread: then() once it ran out of work, or
  // then(Error) when the batch failed as a whole.
  startWorker(then) {
    startBatchWorker(this.#handle, then);
  }

  // Every worker stops within one read.
  abort() {
    abortBatch(this.#handle);
  }

  // { transferred, total, percent, done, count, reused }: without file
  // bytes to count, the percentage counts the DLCs done of `count`.
  progress(count) {
    const { transferred, total, done, reused } = batchProgress(this.#handle);
    const percent = percentOf(transferred, total, percentOf(done, count, 100));
    return { transferred, total, percent, done, count, reused };
  }

  // The results not taken yet, at most `most`, in the order they finished:
  // each goes to its index in `into`; returns the indices. A DLC in
  // `invalid` has its TypeError whatever the add-on made of its placeholder.
  takeResults(most, into, invalid, invalidCount) {
    const { indices, checksums, errors } = takeBatchResults(this.#handle, most);
    let digit = 0;
    let error = 0;
    for (let k = 0; k < indices.length; k++) {
      const i = indices[k];
      let result;
      // errors holds [index, Error] pairs, in the order of `indices`.
      if (error < errors.length && errors[error] === i) {
        result = errors[error + 1];
        error += 2;
      } else {
        result = StringPrototypeSlice(checksums, digit, digit + CHECKSUM_DIGITS);
        digit += CHECKSUM_DIGITS;
      }
      if (invalidCount > 0 && MapPrototypeHas(invalid, i)) result = MapPrototypeGet(invalid, i);
      into[i] = result;
    }
    return indices;
  }

  // Once the workers are done: { kind, problem, needsSaving }: why the cache
  // file could not be used, with its kind ('damaged', 'notUsed'; '' when it
  // could), and whether a save has anything to write.
  cacheState() {
    return batchCache(this.#handle);
  }

  // One try at saving the cache, on a pool thread: then({ problem, busy }),
  // `busy` when another process held its lock (nothing was written).
  saveCache(then) {
    saveBatchCache(this.#handle, then);
  }

  // How the plan read each disk, and why: one line each.
  disks() {
    return batchDisks(this.#handle);
  }

  // Frees what the batch holds; the wire is of no use after it.
  release() {
    releaseBatch(this.#handle);
  }
}

module.exports = { readAll, BatchWire };
