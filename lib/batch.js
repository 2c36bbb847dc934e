'use strict';

// checksumAll(dlcs, options) and verifyAll(entries, options): every DLC of
// an install at once, on the multi-buffer engine, within the process-wide
// concurrency limit. From the call to its end, every built-in is one taken
// when the module loaded (primordials.js): a getter that replaces one of
// Array's, String's or Map's methods, or the array iterator, changes nothing
// the batch does.
const binding = require('./binding.js');
const { getConcurrency } = require('./concurrency.js');
const { validateOptions, engineOptions } = require('./options.js');
const { onAbort } = require('./abort.js');
const { abortError, invalidArgType, invalidDlc } = require('./errors.js');
const { verdict, expectationOf } = require('./verdict.js');
const { callListener } = require('./progress.js');
const { readAll, BatchWire } = require('./batch-wire.js');
const { ResultDelivery } = require('./batch-results.js');
const { BatchTasks } = require('./batch-tasks.js');
const { ProgressTimer } = require('./progress-timer.js');
const { warnAboutCache, CacheSettling } = require('./batch-cache.js');
const { dlcKeyChecker } = require('./dlc-keys.js');

// NODE_DEBUG=dlc-checksum: how each batch read each disk, and why.
const debug = require('node:util').debuglog('dlc-checksum');

const { ArrayFrom, ArrayIsArray, ArrayPrototypePush, MathMin, Promise, SymbolIterator, setImmediate } = require('./primordials.js');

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
// With a cache, the batch settles once its tasks are done and the cache is
// saved, also when it fails or is aborted. Once it settles, the add-on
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
    requireFile = false,
    label = 'dlcs',
    manifest = false,
    checkKeys = true,
    make,
  } = {},
) {
  const validated = validateOptions(options);
  const { signal, onProgress, onResult, strict = false, cwd } = validated;
  const engine = engineOptions(validated, { requireFile, maxWorkers: getConcurrency() });
  if (signal?.aborted) throw abortError(signal);
  const list = toArray(dlcs, label);
  // Validated and copied now, whenever the batch gets its threads.
  const { texts, invalid, invalidCount } = readAll(list, {
    keepInvalid,
    label,
    afterEach,
    checkKeys: checkKeys ? dlcKeyChecker({ strict, manifest }) : null,
    cwd,
  });
  const wire = new BatchWire(texts, engine);
  if (signal?.aborted) {
    wire.release();
    throw abortError(signal);
  }
  const count = list.length;
  const delivery = new ResultDelivery(wire, count, { invalid, invalidCount, make, onResult, onReady });
  const tasks = new BatchTasks();
  const cacheSettling = new CacheSettling(wire, tasks, { cache: engine.cache, signal });

  return new Promise((resolve, reject) => {
    // Set once the batch resolves, rejects or is aborted: nothing is
    // reported after that.
    let settling = false;
    let stopListening = null;
    const timer = new ProgressTimer(engine.progressInterval, {
      onTick: delivery.streaming ? () => delivery.deliver() : undefined,
      report: onProgress ? () => callListener(onProgress, wire.progress(count)) : undefined,
    });
    const release = () => {
      if (debug.enabled) {
        const notes = wire.disks();
        for (let i = 0; i < notes.length; i++) debug(`disk ${notes[i]}`);
      }
      wire.release();
    };
    const settle = (fn, value) => {
      if (settling) return;
      settling = true;
      delivery.stop();
      timer.stop();
      if (stopListening) stopListening();
      // An abort while the cache is saved ends its wait for the lock and
      // rejects the batch, as an abort before it does.
      cacheSettling.settle(onCacheWarning, () => {
        release();
        if (fn === resolve && signal?.aborted) reject(abortError(signal));
        else fn(value);
      });
    };
    const fail = (error) => {
      wire.abort();
      settle(reject, error);
    };
    let completeWhenIdle = false;
    const complete = () => {
      if (settling) return;
      // The cache is saved on a pool thread once no task runs. Without a
      // listener, the results are handed over then, while it saves: the
      // promise waits for the save anyway. A listener hears them at once.
      cacheSettling.start();
      if (cacheSettling.waitsForTasks && !delivery.streaming) {
        if (!completeWhenIdle) tasks.whenIdle(complete);
        completeWhenIdle = true;
        return;
      }
      try {
        if (delivery.deliver() > 0 && !delivery.allTaken) {
          setImmediate(complete);
          return;
        }
      } catch (error) {
        fail(error);
        return;
      }
      if (onProgress) callListener(onProgress, wire.progress(count));
      settle(resolve, onReady ? undefined : delivery.results);
    };
    // A task has ended; false when the batch is settling already.
    const taskEnded = () => {
      tasks.ended();
      return !settling;
    };
    // Done once every DLC is, even while a worker still waits for a slot.
    const workerEnded = (error) => {
      if (!taskEnded()) return;
      if (error !== undefined) fail(error);
      else if (wire.progress(count).done === count || tasks.running === 0) complete();
    };
    const startWorkers = (n) => {
      for (let i = 0; i < n; i++) tasks.queue((ended) => wire.startWorker(ended), workerEnded);
    };

    if (onStart) onStart();
    if (count === 0) {
      complete();
    } else if (engine.cache === undefined) {
      startWorkers(wire.workers);
    } else {
      // The plan first, alone: the cache may answer every DLC, and workers
      // are started only for what is left.
      tasks.queue(
        (ended) => wire.plan(ended),
        (error, left) => {
          if (!taskEnded()) return;
          if (error !== undefined) fail(error);
          else if (left.dlcs === 0) complete();
          else startWorkers(MathMin(wire.workers, left.files) || 1);
        },
      );
    }
    if (signal) {
      stopListening = onAbort(signal, () => {
        wire.abort();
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
