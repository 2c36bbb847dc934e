'use strict';

// A batch's results handed over as they finish: to onResult in the order
// they finish, to onReady in input order, or kept for the promise. Every
// built-in is one taken when the module loaded (primordials.js).
const { callListener } = require('./progress.js');
const { Array, ArrayPrototypePush, Uint8Array } = require('./primordials.js');

// Results taken at a time while they stream: between two hand-overs the
// event loop runs, so a signal handler is never kept waiting long.
const READY_AT_ONCE = 16384;

class ResultDelivery {
  // Every result at its index, until onReady has heard it.
  results;
  // Results as they are ready, rather than all at the end.
  streaming;
  #wire;
  #count;
  #invalid;
  #invalidCount;
  #make;
  #onResult;
  #onReady;
  // onReady hears the results in input order: those that finish before the
  // ones ahead of them wait here, and are let go once heard.
  #filled;
  #inOrder = 0;
  #stopped = false;
  // How many have been taken from the add-on.
  #delivered = 0;

  // `invalid`, `invalidCount`: from readAll (batch-wire.js). `make(result,
  // index)`: what a result becomes before it is reported and kept.
  constructor(wire, count, { invalid, invalidCount, make, onResult, onReady }) {
    this.#wire = wire;
    this.#count = count;
    this.#invalid = invalid;
    this.#invalidCount = invalidCount;
    this.#make = make;
    this.#onResult = onResult;
    this.#onReady = onReady;
    this.results = new Array(count);
    this.streaming = onReady !== undefined || onResult !== undefined;
    this.#filled = onReady ? new Uint8Array(count) : null;
  }

  // Nothing is reported after this, also when a listener stopped the batch
  // in the middle of a hand-over.
  stop() {
    this.#stopped = true;
  }

  get allTaken() {
    return this.#delivered >= this.#count;
  }

  // Hands over the results finished since the last time, in the order they
  // finished; returns how many.
  deliver() {
    const results = this.results;
    const indices = this.#wire.takeResults(this.streaming ? READY_AT_ONCE : this.#count, results, this.#invalid, this.#invalidCount);
    for (let k = 0; k < indices.length && !this.#stopped; k++) {
      const i = indices[k];
      if (this.#make) results[i] = this.#make(results[i], i);
      if (this.#onResult) callListener(this.#onResult, i, results[i]);
      if (this.#filled) this.#filled[i] = 1;
    }
    this.#delivered += indices.length;
    const filled = this.#filled;
    if (this.#onReady && !this.#stopped && this.#inOrder < this.#count && filled[this.#inOrder] === 1) {
      const ready = [];
      for (; this.#inOrder < this.#count && filled[this.#inOrder] === 1; this.#inOrder++) {
        ArrayPrototypePush(ready, results[this.#inOrder]);
        results[this.#inOrder] = undefined;
      }
      this.#onReady(ready);
    }
    return indices.length;
  }
}

module.exports = { ResultDelivery };
