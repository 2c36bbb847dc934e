'use strict';

// The promise API: checksum(dlc, options) with cancellation, progress,
// required files, and a module-wide limit on checksums running on the
// thread pool.
const { prepareChecksum, startChecksum, abortChecksum } = require('./binding.js');
const { currentQueue, setConcurrency, getConcurrency } = require('./concurrency.js');
const { validateOptions, DEFAULT_PROGRESS_INTERVAL } = require('./options.js');
const { abortError } = require('./errors.js');
const { percentOf, callListener } = require('./progress.js');
const { onAbort } = require('./abort.js');
const { performanceNow } = require('./primordials.js');
const { dlcKeyChecker } = require('./dlc-keys.js');

// Native reports (bytes fed, size at open) become the shape download
// libraries use. A file that reports no size is at 0% until its end. A
// report that says nothing new is dropped: a throttled one may fall on the
// file's last read, just before the final one. So is one that comes sooner
// than `interval` after the last heard (two queued while the JavaScript
// thread was busy): the final one is heard whenever it comes.
function progressReporter(onProgress, isSettled, interval) {
  if (!onProgress) return undefined;
  let last = -1;
  let heardAt = -Infinity;
  return (transferred, total) => {
    if (isSettled() || transferred === last) return;
    const progress = { transferred, total, percent: percentOf(transferred, total, transferred > 0 ? 0 : 100) };
    // Timed after the report is made, just before the listener hears it: a
    // pause (a collection) in between would bring two reports closer.
    const now = performanceNow();
    if (transferred !== total && now - heardAt < interval) return;
    last = transferred;
    heardAt = now;
    callListener(onProgress, progress);
  };
}

// Rejects (never throws) with the TypeErrors of DLCChecksum, an AbortError,
// the read error, or, with requireFile, the file's error (code, path).
async function checksum(dlc, options) {
  const { signal, onProgress, requireFile = false, strict = false, cwd, progressInterval = DEFAULT_PROGRESS_INTERVAL } = validateOptions(options);
  if (signal?.aborted) throw abortError(signal);
  // Validated and copied now: getters and the current directory are read at
  // the call, whenever the checksum gets its turn.
  const prepared = prepareChecksum(dlc, cwd);
  dlcKeyChecker({ strict })(dlc, '', 0);
  // The object's own getters may have aborted the signal.
  if (signal?.aborted) throw abortError(signal);

  return new Promise((resolve, reject) => {
    let settled = false;
    let stopListening = null;
    const settle = (fn, value) => {
      if (settled) return;
      settled = true;
      stopListening?.();
      fn(value);
    };
    const reportProgress = progressReporter(onProgress, () => settled, progressInterval);

    const start = (release) => {
      try {
        startChecksum(
          prepared,
          (result) => {
            release();
            if (result instanceof Error) settle(reject, result);
            else settle(resolve, result);
          },
          requireFile,
          reportProgress,
          progressInterval,
        );
      } catch (error) {
        release();
        settle(reject, error);
      }
    };
    const queue = currentQueue();
    const ticket = queue.enqueue(start);
    if (signal) {
      stopListening = onAbort(signal, () => {
        queue.withdraw(ticket);
        abortChecksum(prepared);
        settle(reject, abortError(signal));
      });
    }
  });
}

module.exports = { checksum, setConcurrency, getConcurrency };
