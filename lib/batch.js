'use strict';

// checksumAll(dlcs, options): every DLC of an install at once, on the
// multi-buffer engine, within the module-wide concurrency limit.
const binding = require('./binding.js');
const { queue, poolSize } = require('./concurrency.js');
const { validateOptions } = require('./options.js');
const { onAbort } = require('./abort.js');
const { abortError, invalidArgType } = require('./errors.js');
const { percentOf, callListener } = require('./progress.js');
const { readDlc, isInvalidDlcError } = require('./dlc-object.js');

const { prepareBatch, startBatchWorker, abortBatch, batchProgress, takeBatchResults } = binding;

const {
  ArrayFrom,
  ArrayIsArray,
  ArrayPrototypeJoin,
  ArrayPrototypePush,
  BufferByteLength,
  Float64Array,
  MapPrototypeGet,
  MapPrototypeHas,
  MapPrototypeSet,
  SafeMap,
  StringPrototypeSlice,
  SymbolIterator,
  TypeError,
} = require('./primordials.js');

const REPORT_INTERVAL_MS = 100;
// The texts go to the add-on in strings of about this many UTF-16 units at
// most, well within V8's longest string (a longer text goes alone).
const MAX_JOINED = 1 << 26;
const HEX_DIGITS = 32;
// Results handed to onReady at a time: between two hand-overs the event
// loop runs, so a signal handler is never kept waiting long.
const READY_AT_ONCE = 16384;
const PLACEHOLDER = 'n';

function toArray(dlcs) {
  if (ArrayIsArray(dlcs)) return dlcs;
  if (dlcs !== null && typeof dlcs === 'object' && typeof dlcs[SymbolIterator] === 'function') {
    return ArrayFrom(dlcs);
  }
  throw invalidArgType('The "dlcs" argument', 'an array or an iterable of DLC objects', dlcs);
}

// Texts collected into strings of at most about MAX_JOINED units, in order,
// those of a string joined by `separator`.
class Groups {
  strings = [];
  #separator;
  #texts = [];
  #length = 0;

  constructor(separator = '') {
    this.#separator = separator;
  }

  add(text) {
    if (this.#length + text.length > MAX_JOINED && this.#texts.length > 0) this.#flush();
    ArrayPrototypePush(this.#texts, text);
    this.#length += text.length + this.#separator.length;
  }

  end() {
    this.#flush();
    return this.strings;
  }

  #flush() {
    ArrayPrototypePush(this.strings, ArrayPrototypeJoin(this.#texts, this.#separator));
    this.#texts = [];
    this.#length = 0;
  }
}

// Every DLC read and checked, in order, in the shape prepareBatch takes (see
// src/addon/batch.cc): the heads one after the other in a few strings, each
// head's length in UTF-8 bytes, and the resolved absolute paths in a few
// strings, joined by U+0000 within each.
// With `keepInvalid` (for manifests, which are data), a DLC that fails
// validation or cannot be read at all does not stop the batch: its error
// becomes its result (in `invalid`) and a placeholder without a file is
// hashed in its place.
function readAll(list, keepInvalid) {
  const invalid = new SafeMap();
  const count = list.length;
  const lengths = new Float64Array(count);
  const heads = new Groups();
  const paths = new Groups('\0');
  const read = { head: '', pieces: undefined, absolutePath: '' };
  for (let i = 0; i < count; i++) {
    try {
      readDlc(list[i], read);
    } catch (error) {
      if (!keepInvalid) throw isInvalidDlcError(error) ? new TypeError(`dlcs[${i}]: ${error.message}`) : error;
      MapPrototypeSet(invalid, i, error);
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
  return { joined: heads.end(), lengths, paths: paths.end(), invalid };
}

// The add-on's results, [checksums, errors]: the checksums of the DLCs
// that have one, as one string of hex digits in order, and [index, Error]
// pairs for the others. `from`: the index of the first. A DLC in `invalid`
// has its TypeError whatever the add-on made of its placeholder.
function appendResults([digits, errors], from, into, invalid) {
  const count = digits.length / HEX_DIGITS + errors.length / 2;
  let digit = 0;
  let error = 0;
  for (let i = from; i < from + count; i++) {
    let result;
    if (error < errors.length && errors[error] === i) {
      result = errors[error + 1];
      error += 2;
    } else {
      result = StringPrototypeSlice(digits, digit, digit + HEX_DIGITS);
      digit += HEX_DIGITS;
    }
    if (invalid.size > 0 && MapPrototypeHas(invalid, i)) result = MapPrototypeGet(invalid, i);
    ArrayPrototypePush(into, result);
  }
  return count;
}

// Without file bytes to count, how many DLCs are done.
function progressOf(handle, count) {
  const [transferred, total, done] = batchProgress(handle);
  const percent = percentOf(transferred, total, percentOf(done, count, 100));
  return { transferred, total, percent, done, count };
}

// Runs one batch. Hooks, all optional:
//  - onReady(results): receives the results in input order as soon as each
//    is ready, and the promise resolves with undefined; without it, the
//    promise resolves with all of them;
//  - keepInvalid: see readAll;
//  - onStart(): called once the DLCs are copied, before any work is queued.
async function runBatch(dlcs, options, { onReady, keepInvalid = false, onStart } = {}) {
  const { signal, onProgress, requireFile } = validateOptions(options);
  if (signal?.aborted) throw abortError(signal);
  const list = toArray(dlcs);
  // Validated and copied now, whenever the batch gets its pool threads.
  const { joined, lengths, paths, invalid } = readAll(list, keepInvalid);
  const [handle, workers] = prepareBatch(joined, lengths, paths, requireFile, Math.min(queue.limit, poolSize()));
  if (signal?.aborted) throw abortError(signal);
  const count = list.length;
  const collected = onReady ? null : [];
  let delivered = 0;
  // Hands over the results ready next; returns how many.
  const deliver = () => {
    const into = collected ?? [];
    const taken = appendResults(takeBatchResults(handle, onReady ? READY_AT_ONCE : count), delivered, into, invalid);
    delivered += taken;
    if (onReady && taken > 0) onReady(into);
    return taken;
  };

  return new Promise((resolve, reject) => {
    let settled = false;
    let running = 0;
    let stopListening = null;
    const tickets = [];
    const timer = setInterval(() => {
      if (settled) return;
      if (onReady) deliver();
      if (onProgress) callListener(onProgress, progressOf(handle, count));
    }, REPORT_INTERVAL_MS);
    timer.unref();

    const settle = (fn, value) => {
      if (settled) return;
      settled = true;
      clearInterval(timer);
      stopListening?.();
      for (const ticket of tickets) queue.withdraw(ticket);
      fn(value);
    };
    const fail = (error) => {
      abortBatch(handle);
      settle(reject, error);
    };
    const complete = () => {
      if (settled) return;
      try {
        if (deliver() > 0 && delivered < count) {
          setImmediate(complete);
          return;
        }
      } catch (error) {
        fail(error);
        return;
      }
      if (onProgress) callListener(onProgress, progressOf(handle, count));
      settle(resolve, collected ?? undefined);
    };
    // Done once every DLC is, even while a worker still waits for a slot.
    const workerEnded = (error) => {
      running--;
      if (settled) return;
      if (error instanceof Error) fail(error);
      else if (batchProgress(handle)[2] === count || running === 0) complete();
    };

    onStart?.();
    if (count === 0) {
      complete();
      return;
    }
    for (let i = 0; i < workers; i++) {
      tickets.push(
        queue.enqueue((release) => {
          running++;
          try {
            startBatchWorker(handle, (error) => {
              release();
              workerEnded(error);
            });
          } catch (error) {
            release();
            workerEnded(error);
          }
        }),
      );
    }
    if (signal) {
      stopListening = onAbort(signal, () => {
        abortBatch(handle);
        settle(reject, abortError(signal));
      });
    }
  });
}

// Resolves with one entry per DLC, in input order: its checksum, or the
// Error that checksum() would reject with for it. Rejects with a TypeError
// (prefixed with the DLC's index) before anything is hashed, or an
// AbortError.
function checksumAll(dlcs, options) {
  return runBatch(dlcs, options);
}

function getKernel() {
  return binding.kernelName();
}

module.exports = { checksumAll, runBatch, getKernel };
