'use strict';

// Reporting to a caller's listener: how far as a percentage, and a call
// that a throwing listener cannot stop.
const { MathMin, nextTick } = require('./primordials.js');

// `part` of `whole` as 0 to 100; `ifNone` when there is no whole to speak of.
function percentOf(part, whole, ifNone) {
  return whole > 0 ? MathMin(100, (part / whole) * 100) : ifNone;
}

// A listener that throws must not stop the work: its error is thrown again
// on its own, like an event listener's. `more`: a second argument (onResult's).
function callListener(listener, value, ...more) {
  try {
    if (more.length === 0) listener(value);
    else listener(value, more[0]);
  } catch (error) {
    nextTick(() => {
      throw error;
    });
  }
}

module.exports = { percentOf, callListener };
