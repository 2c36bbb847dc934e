'use strict';

// A batch's tasks on the batch threads (its plan and its workers), counted:
// its cache is saved only once none of them runs.
const { ArrayPrototypePush } = require('./primordials.js');

class BatchTasks {
  running = 0;
  started = 0;
  #whenIdle = [];

  // Starts a task by begin(ended); a throw of begin ends it with the error.
  queue(begin, ended) {
    this.running++;
    this.started++;
    try {
      begin(ended);
    } catch (error) {
      ended(error);
    }
  }

  // A task has ended: what waits for none to run goes on.
  ended() {
    this.running--;
    if (this.running !== 0 || this.#whenIdle.length === 0) return;
    const waiting = this.#whenIdle;
    this.#whenIdle = [];
    for (let i = 0; i < waiting.length; i++) waiting[i]();
  }

  // then() once no task runs: now, if none does; those waiting go on in
  // the order they asked.
  whenIdle(then) {
    if (this.running === 0) then();
    else ArrayPrototypePush(this.#whenIdle, then);
  }
}

module.exports = { BatchTasks };
