'use strict';

// A batch's verification cache, once its workers are done: warnings for a
// cache that could not be used or saved, and the save, which waits for
// another process's lock from timers.
const { onAbort } = require('./abort.js');
const { MathMin, clearTimeout, emitWarning, setTimeout } = require('./primordials.js');

// A save that finds another process holding the cache's lock tries again
// from a timer, never by keeping a pool thread waiting: first after
// LOCK_RETRY_FIRST_MS, each wait twice the last up to LOCK_RETRY_MOST_MS,
// for LOCK_PATIENCE_MS in all. Saves of several processes sharing a cache
// take milliseconds each, far within it.
const LOCK_RETRY_FIRST_MS = 10;
const LOCK_RETRY_MOST_MS = 250;
const LOCK_PATIENCE_MS = 10_000;
const ABORTED_WAITING = 'the batch was aborted while another process held its lock';

// What checksumAll says of a verification cache it could not use or save:
// a warning, once for each batch. 'damaged': the cache's own file, replaced
// by the next save; 'notUsed': a file that is not the cache's to use or
// replace (not a cache, a link, one other users could write), left as it
// is; 'notSaved': the save failed.
const CACHE_WARNINGS = {
  damaged: 'DLC_CHECKSUM_CACHE_DAMAGED',
  notUsed: 'DLC_CHECKSUM_CACHE_NOT_USED',
  notSaved: 'DLC_CHECKSUM_CACHE_NOT_SAVED',
};
function warnAboutCache(kind, message) {
  emitWarning(message, { code: CACHE_WARNINGS[kind] });
}

// Saves the batch's cache (through its BatchWire), retrying from timers
// while another process holds its lock; then(problem) with why it was not
// saved, or ''. An abort of `signal` ends the waiting at once: a try
// already running is let finish, and none is made after it.
function saveWhenFree(wire, signal, then) {
  let waited = 0;
  let wait = LOCK_RETRY_FIRST_MS;
  let timer = null;
  let stopListening = null;
  const done = (problem) => {
    if (stopListening) stopListening();
    then(problem);
  };
  const attempt = () => {
    timer = null;
    wire.saveCache(({ problem, busy }) => {
      if (!busy) {
        done(problem);
      } else if (signal?.aborted) {
        done(ABORTED_WAITING);
      } else if (waited >= LOCK_PATIENCE_MS) {
        done(`another process held its lock for ${LOCK_PATIENCE_MS / 1000} s`);
      } else {
        timer = setTimeout(attempt, wait);
        waited += wait;
        wait = MathMin(wait * 2, LOCK_RETRY_MOST_MS);
      }
    });
  };
  if (signal && !signal.aborted) {
    stopListening = onAbort(signal, () => {
      stopListening = null;
      if (timer === null) return;
      clearTimeout(timer);
      timer = null;
      then(ABORTED_WAITING);
    });
  }
  attempt();
}

// Once no task of the batch runs (BatchTasks): warns of a cache that could
// not be used, saves it when it has anything new, and warns of a save that
// failed; then(). Nothing to do without a cache, or for a batch that never
// started a task (it read no cache).
function settleCache(wire, tasks, { cache, signal, onCacheWarning }, then) {
  if (cache === undefined || tasks.started === 0) {
    then();
    return;
  }
  tasks.whenIdle(() => {
    const { kind, problem, needsSaving } = wire.cacheState();
    if (kind !== '') onCacheWarning(kind, `The verification cache ${cache} was not used: ${problem}. Every DLC was hashed.`);
    if (!needsSaving) {
      then();
      return;
    }
    saveWhenFree(wire, signal, (why) => {
      if (why) onCacheWarning('notSaved', `The verification cache ${cache} could not be saved: ${why}.`);
      then();
    });
  });
}

module.exports = { warnAboutCache, settleCache };
