'use strict';

// A batch's tasks on the batch threads (its plan and its workers), counted:
// its cache is saved only once none of them runs.
class BatchTasks {
  running = 0;
  started = 0;
  #whenIdle = null;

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
    if (this.running === 0 && this.#whenIdle) {
      const next = this.#whenIdle;
      this.#whenIdle = null;
      next();
    }
  }

  // then() once no task runs: now, if none does.
  whenIdle(then) {
    if (this.running === 0) then();
    else this.#whenIdle = then;
  }
}

module.exports = { BatchTasks };
