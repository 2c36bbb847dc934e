'use strict';

// A batch's timer: a tick every interval, and a report at those ticks that
// come at least the interval after the last report, measured by
// performance.now() when each is made: timers count from the event loop's
// idea of now, which may be behind, and a report must never come sooner
// than the interval after the last one. The timer keeps no process alive.
const { MathCeil, TimeoutPrototypeUnref, clearTimeout, performanceNow, setTimeout } = require('./primordials.js');

class ProgressTimer {
  #interval;
  #onTick;
  #report;
  #timer = null;
  #heardAt = -Infinity;
  #stopped = false;

  // onTick(), then report() when it is time (each optional).
  constructor(interval, { onTick, report }) {
    this.#interval = interval;
    this.#onTick = onTick;
    this.#report = report;
    this.#schedule(interval);
  }

  stop() {
    this.#stopped = true;
    clearTimeout(this.#timer);
  }

  #schedule(ms) {
    this.#timer = setTimeout(this.#tick, MathCeil(ms));
    TimeoutPrototypeUnref(this.#timer);
  }

  #tick = () => {
    if (this.#stopped) return;
    if (this.#onTick) this.#onTick();
    if (this.#report && !this.#stopped) {
      const now = performanceNow();
      if (now - this.#heardAt < this.#interval) {
        this.#schedule(this.#heardAt + this.#interval - now);
        return;
      }
      this.#heardAt = now;
      this.#report();
    }
    if (!this.#stopped) this.#schedule(this.#interval);
  };
}

module.exports = { ProgressTimer };
