'use strict';

// Runs at most `limit` jobs at once; the others wait in call order. A waiting
// job can be withdrawn. Used module-wide, so the limit holds across calls.
// Through built-ins taken at load (primordials.js): a batch queues its work
// while a getter may have replaced Array.prototype's.
const { ArrayPrototypePush, ArrayPrototypeSlice } = require('./primordials.js');

class ConcurrencyQueue {
  #limit;
  #running = 0;
  #waiting = [];
  #head = 0;

  constructor(limit) {
    this.#limit = limit;
  }

  get limit() {
    return this.#limit;
  }

  set limit(limit) {
    this.#limit = limit;
    this.#drain();
  }

  get running() {
    return this.#running;
  }

  // start(release) runs when a slot is free; it must call release() once its
  // job is done (later calls are ignored). Returns a ticket for withdraw().
  enqueue(start) {
    const ticket = { start, withdrawn: false };
    ArrayPrototypePush(this.#waiting, ticket);
    this.#drain();
    return ticket;
  }

  // A job that has not started never will; a started one is not affected.
  withdraw(ticket) {
    ticket.withdrawn = true;
  }

  #drain() {
    while (this.#running < this.#limit && this.#head < this.#waiting.length) {
      const ticket = this.#waiting[this.#head];
      this.#waiting[this.#head++] = undefined;
      if (ticket.withdrawn) continue;
      this.#running++;
      let released = false;
      ticket.start(() => {
        if (released) return;
        released = true;
        this.#running--;
        this.#drain();
      });
    }
    // Drop the consumed head once it is most of the array.
    if (this.#head > 1024 && this.#head * 2 > this.#waiting.length) {
      this.#waiting = ArrayPrototypeSlice(this.#waiting, this.#head);
      this.#head = 0;
    }
  }
}

module.exports = { ConcurrencyQueue };
