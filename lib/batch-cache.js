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

// A batch's cache once no task of the batch runs (BatchTasks): what the
// add-on says of the cache file, and the save when it has anything new.
// start() begins them as soon as no task runs, so that the save runs on a
// pool thread while the main thread hands the last results over; settle()
// warns of a cache that could not be used, and then of a save that failed,
// and goes on. Nothing to do without a cache, or for a batch that never
// started a task (it read no cache).
class CacheSettling {
  #wire;
  #tasks;
  #cache;
  #signal;
  #started = false;
  #state = null; // { kind, problem }, once no task runs
  #whyNotSaved = null; // once known: '' when the save was made or not needed
  #onState = null;
  #onSaved = null;

  constructor(wire, tasks, { cache, signal }) {
    this.#wire = wire;
    this.#tasks = tasks;
    this.#cache = cache;
    this.#signal = signal;
  }

  // Started, and waiting for the batch's tasks to end.
  get waitsForTasks() {
    return this.#started && this.#state === null;
  }

  start() {
    if (this.#started) return;
    this.#started = true;
    if (this.#cache === undefined || this.#tasks.started === 0) {
      this.#state = { kind: '', problem: '' };
      this.#whyNotSaved = '';
      return;
    }
    this.#tasks.whenIdle(() => {
      const { kind, problem, needsSaving } = this.#wire.cacheState();
      this.#state = { kind, problem };
      if (this.#onState) this.#onState();
      if (!needsSaving) this.#ended('');
      else saveWhenFree(this.#wire, this.#signal, (why) => this.#ended(why));
    });
  }

  #ended(why) {
    this.#whyNotSaved = why;
    if (this.#onSaved) this.#onSaved();
  }

  // then() once the save ended, after onCacheWarning(kind, message) for
  // what there is to say.
  settle(onCacheWarning, then) {
    this.start();
    const cache = this.#cache;
    const afterSave = () => {
      const why = this.#whyNotSaved;
      if (why) onCacheWarning('notSaved', `The verification cache ${cache} could not be saved: ${why}.`);
      then();
    };
    const afterState = () => {
      const { kind, problem } = this.#state;
      if (kind !== '') onCacheWarning(kind, `The verification cache ${cache} was not used: ${problem}. Every DLC was hashed.`);
      if (this.#whyNotSaved !== null) afterSave();
      else this.#onSaved = afterSave;
    };
    if (this.#state) afterState();
    else this.#onState = afterState;
  }
}

module.exports = { warnAboutCache, CacheSettling };
