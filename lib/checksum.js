'use strict';

// The promise API: checksum(dlc, options) with cancellation, progress,
// required files, and a module-wide limit on checksums running on the
// thread pool.
const { prepareChecksum, startChecksum, abortChecksum } = require('./binding.js');
const { currentQueue, setConcurrency, getConcurrency } = require('./concurrency.js');
const { validateOptions } = require('./options.js');
const { abortError } = require('./errors.js');
const { percentOf, callListener } = require('./progress.js');
const { onAbort } = require('./abort.js');
const { dlcKeyChecker } = require('./dlc-keys.js');

// Native reports (bytes fed, size at open) become the shape download
// libraries use. A file that reports no size is at 0% until its end. A
// report that says nothing new is dropped: a throttled one may fall on the
// file's last read, just before the final one.
function progressReporter(onProgress, isSettled) {
  if (!onProgress) return undefined;
  let last = -1;
  return (transferred, total) => {
    if (isSettled() || transferred === last) return;
    last = transferred;
    callListener(onProgress, { transferred, total, percent: percentOf(transferred, total, transferred > 0 ? 0 : 100) });
  };
}

// Rejects (never throws) with the TypeErrors of DLCChecksum, an AbortError,
// the read error, or, with requireFile, the file's error (code, path).
async function checksum(dlc, options) {
  const { signal, onProgress, requireFile = false, strict = false, cwd } = validateOptions(options);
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
    const reportProgress = progressReporter(onProgress, () => settled);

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
