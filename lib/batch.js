'use strict';

// checksumAll(dlcs, options) and verifyAll(entries, options): every DLC of
// an install at once, on the multi-buffer engine, within the process-wide
// concurrency limit. From the call to its end, every built-in is one taken
// when the module loaded (primordials.js): a getter that replaces one of
// Array's, String's or Map's methods, or the array iterator, changes nothing
// the batch does.
const binding = require('./binding.js');
const { getConcurrency } = require('./concurrency.js');
const { validateOptions, DEFAULT_PROGRESS_INTERVAL } = require('./options.js');
const { onAbort } = require('./abort.js');
const { abortError, invalidArgType, invalidDlc } = require('./errors.js');
const { verdict, expectationOf } = require('./verdict.js');
const { callListener } = require('./progress.js');
const { readAll, takeResults, progressOf } = require('./batch-wire.js');
const { warnAboutCache, saveWhenFree } = require('./batch-cache.js');
const { dlcKeyChecker } = require('./dlc-keys.js');

const {
  prepareBatch,
  planBatch,
  startBatchWorker,
  abortBatch,
  batchProgress,
  takeBatchResults,
  batchCache,
  batchDisks,
  releaseBatch,
  resolvePath,
} = binding;

// NODE_DEBUG=dlc-checksum: how each batch read each disk, and why.
const debug = require('node:util').debuglog('dlc-checksum');

const {
  Array,
  ArrayFrom,
  ArrayIsArray,
  ArrayPrototypePush,
  MathMin,
  Promise,
  SymbolIterator,
  MathCeil,
  TimeoutPrototypeUnref,
  clearTimeout,
  performanceNow,
  setImmediate,
  setTimeout,
  Uint8Array,
} = require('./primordials.js');

// Results handed to onReady at a time: between two hand-overs the event
// loop runs, so a signal handler is never kept waiting long.
const READY_AT_ONCE = 16384;
function toArray(dlcs, label) {
  if (ArrayIsArray(dlcs)) return dlcs;
  if (dlcs !== null && typeof dlcs === 'object' && typeof dlcs[SymbolIterator] === 'function') {
    return ArrayFrom(dlcs);
  }
  throw invalidArgType(`The "${label}" argument`, 'an array or an iterable of DLC objects', dlcs);
}

// Runs one batch. Hooks, all optional:
//  - onReady(results): receives the results in input order as soon as each
//    and those before it are ready, and the promise resolves with undefined;
//    without it, the promise resolves with all of them;
//  - keepInvalid: see readAll (batch-wire.js);
//  - afterEach: see readAll (batch-wire.js);
//  - onStart(): called once the DLCs are copied, before any work is queued;
//  - onCacheWarning(kind, message): a cache that could not be used
//    ('damaged', 'notUsed') or saved ('notSaved'); by default, a process
//    warning (batch-cache.js);
//  - requireFile: the default of the option of that name;
//  - label: the argument's name in messages ('dlcs');
//  - manifest: the entries are a manifest's (verifyAll), whose own keys are
//    known to the check of unknown keys;
//  - checkKeys: false to leave the DLCs' keys alone (the command line
//    checks its own, by entry);
//  - make(result, index): what a result becomes before it is reported
//    (to onResult and onReady) and resolved.
// With a cache, the batch settles once its workers are done and the cache
// is saved, also when it fails or is aborted. Once it settles, the add-on
// frees what the batch held (its cache's entries among it), whatever
// JavaScript still holds of its handle.
async function runBatch(
  dlcs,
  options,
  {
    onReady,
    keepInvalid = false,
    afterEach,
    onStart,
    onCacheWarning = warnAboutCache,
    requireFile: fileByDefault = false,
    label = 'dlcs',
    manifest = false,
    checkKeys = true,
    make,
  } = {},
) {
  const { signal, onProgress, onResult, requireFile = fileByDefault, cache: cacheOption, maxOpenFiles, strict = false, cwd, priority, progressInterval = DEFAULT_PROGRESS_INTERVAL } =
    validateOptions(options);
  // A relative cache path resolves against `cwd` as the DLCs' paths do,
  // by the add-on's own rules.
  const cache = cacheOption !== undefined && cwd !== undefined ? resolvePath(cacheOption, cwd) : cacheOption;
  if (signal?.aborted) throw abortError(signal);
  const list = toArray(dlcs, label);
  // Validated and copied now, whenever the batch gets its pool threads.
  const { joined, lengths, paths, invalid, invalidCount } = readAll(list, {
    keepInvalid,
    label,
    afterEach,
    checkKeys: checkKeys ? dlcKeyChecker({ strict, manifest }) : null,
    cwd,
  });
  const prepared = prepareBatch(
    joined,
    lengths,
    paths,
    requireFile,
    getConcurrency(),
    cache,
    maxOpenFiles,
    priority === 'background',
    progressInterval,
  );
  const handle = prepared[0];
  const workers = prepared[1];
  if (signal?.aborted) {
    releaseBatch(handle);
    throw abortError(signal);
  }
  const count = list.length;
  const results = new Array(count);
  let delivered = 0;
  // onReady hears the results in input order: those that finish before the
  // ones ahead of them wait here, and are let go once heard.
  const filled = onReady ? new Uint8Array(count) : null;
  let inOrder = 0;
  // Set once the batch resolves, rejects or is aborted: nothing is reported
  // after that, also when a listener aborted it in the middle of a hand-over.
  let settling = false;
  // Results as they are ready, rather than all at the end.
  const streaming = onReady !== undefined || onResult !== undefined;
  // Hands over the results finished since the last time, in the order they
  // finished; returns how many.
  const deliver = () => {
    const indices = takeResults(takeBatchResults(handle, streaming ? READY_AT_ONCE : count), results, invalid, invalidCount);
    for (let k = 0; k < indices.length && !settling; k++) {
      const i = indices[k];
      if (make) results[i] = make(results[i], i);
      if (onResult) callListener(onResult, i, results[i]);
      if (filled) filled[i] = 1;
    }
    delivered += indices.length;
    if (onReady && !settling && inOrder < count && filled[inOrder] === 1) {
      const ready = [];
      for (; inOrder < count && filled[inOrder] === 1; inOrder++) {
        ArrayPrototypePush(ready, results[inOrder]);
        results[inOrder] = undefined;
      }
      onReady(ready);
    }
    return indices.length;
  };

  return new Promise((resolve, reject) => {
    let running = 0;
    let started = 0;
    let whenIdle = null;
    let stopListening = null;
    // Reports every progressInterval, measured when each is made: timers
    // count from the event loop's idea of now, which may be behind, and a
    // report must never come sooner than the interval after the last one.
    let heardAt = -Infinity;
    let timer = null;
    const schedule = (ms) => {
      timer = setTimeout(tick, MathCeil(ms));
      TimeoutPrototypeUnref(timer);
    };
    const tick = () => {
      if (settling) return;
      if (streaming) deliver();
      if (onProgress && !settling) {
        const progress = progressOf(handle, count);
        const now = performanceNow();
        if (now - heardAt < progressInterval) {
          schedule(heardAt + progressInterval - now);
          return;
        }
        heardAt = now;
        callListener(onProgress, progress);
      }
      schedule(progressInterval);
    };
    schedule(progressInterval);

    // Saves the cache once no worker runs, then frees the batch and calls
    // `then`.
    const saveCacheAndRelease = (then) => {
      const release = () => {
        if (debug.enabled) {
          const notes = batchDisks(handle);
          for (let i = 0; i < notes.length; i++) debug(`disk ${notes[i]}`);
        }
        releaseBatch(handle);
        then();
      };
      if (cache === undefined || started === 0) {
        release();
        return;
      }
      const save = () => {
        const state = batchCache(handle);
        const kind = state[0];
        if (kind !== '') onCacheWarning(kind, `The verification cache ${cache} was not used: ${state[1]}. Every DLC was hashed.`);
        if (!state[2]) {
          release();
          return;
        }
        saveWhenFree(handle, signal, (problem) => {
          if (problem) onCacheWarning('notSaved', `The verification cache ${cache} could not be saved: ${problem}.`);
          release();
        });
      };
      if (running === 0) save();
      else whenIdle = save;
    };
    const settle = (fn, value) => {
      if (settling) return;
      settling = true;
      clearTimeout(timer);
      if (stopListening) stopListening();
      // An abort while the cache is saved ends its wait for the lock and
      // rejects the batch, as an abort before it does.
      saveCacheAndRelease(() => {
        if (fn === resolve && signal?.aborted) reject(abortError(signal));
        else fn(value);
      });
    };
    const fail = (error) => {
      abortBatch(handle);
      settle(reject, error);
    };
    const complete = () => {
      if (settling) return;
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
      settle(resolve, onReady ? undefined : results);
    };
    // A pool job of the batch has ended: the cache may be saved once none
    // runs. False when the batch is settling already.
    const jobEnded = () => {
      running--;
      if (running === 0 && whenIdle) {
        const next = whenIdle;
        whenIdle = null;
        next();
      }
      return !settling;
    };
    // Done once every DLC is, even while a worker still waits for a slot.
    // The add-on calls back with nothing, or an Error when the batch failed
    // as a whole.
    const workerEnded = (error) => {
      if (!jobEnded()) return;
      if (error !== undefined) fail(error);
      else if (batchProgress(handle)[2] === count || running === 0) complete();
    };
    // One task on the batch threads, which the add-on runs as their
    // process-wide limit allows: `begin(done)` queues it, `done` ends it.
    const enqueue = (begin, ended) => {
      running++;
      started++;
      try {
        begin(ended);
      } catch (error) {
        ended(error);
      }
    };
    const startWorkers = (n) => {
      for (let i = 0; i < n; i++) enqueue((done) => startBatchWorker(handle, done), workerEnded);
    };

    if (onStart) onStart();
    if (count === 0) {
      complete();
    } else if (cache === undefined) {
      startWorkers(workers);
    } else {
      // The plan first, alone: the cache may answer every DLC, and workers
      // are started only for what is left. The add-on calls back with
      // [dlcs, files] left, or an Error.
      enqueue(
        (done) => planBatch(handle, done),
        (left) => {
          if (!jobEnded()) return;
          if (!ArrayIsArray(left)) fail(left);
          else if (left[0] === 0) complete();
          else startWorkers(MathMin(workers, left[1]) || 1);
        },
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
// AbortError. `onResult(index, result)` hears of each result as soon as it
// is done, in the order they finish.
function checksumAll(dlcs, options) {
  return runBatch(dlcs, options);
}

// Every entry (a DLC object with the `checksum` it should have, as --json
// writes them: verdict.js) hashed and compared, in input order:
// { status, checksum } or { status, error } (or both, for an entry that
// recorded no checksum). A file is required unless `requireFile` is false.
// Checked in checksumAll's order: the options and the signal, then each
// entry in turn, its DLC's reads and then its `checksum`, read once.
function verifyAll(entries, options) {
  const expected = [];
  return runBatch(entries, options, {
    requireFile: true,
    label: 'entries',
    manifest: true,
    afterEach: (entry, i) => {
      const expectation = expectationOf(entry);
      if (expectation.problem !== undefined) throw invalidDlc(`entries[${i}]: ${expectation.problem}`);
      ArrayPrototypePush(expected, expectation);
    },
    make: (result, i) => verdict(result, expected[i]),
  });
}

function getKernel() {
  return binding.kernelName();
}

module.exports = { checksumAll, verifyAll, runBatch, getKernel };
