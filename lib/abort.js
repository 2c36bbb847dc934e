'use strict';

// One 'abort' listener per signal, however many checksums share it: a launcher
// cancels a whole verification with one signal, and thousands of listeners
// on one EventTarget would cost memory and trigger Node's leak warning.
// Through built-ins taken at load (primordials.js); the signal's own
// methods are called as the signal has them.
const {
  ArrayPrototypePush,
  ArrayPrototypeSplice,
  WeakMap,
  WeakMapPrototypeDelete,
  WeakMapPrototypeGet,
  WeakMapPrototypeSet,
} = require('./primordials.js');

const handlersBySignal = new WeakMap();

// Calls `handler` once when `signal` aborts; the returned function withdraws it.
function onAbort(signal, handler) {
  let entry = WeakMapPrototypeGet(handlersBySignal, signal);
  if (!entry) {
    const handlers = [];
    const listener = () => {
      WeakMapPrototypeDelete(handlersBySignal, signal);
      // A copy: a handler may withdraw others.
      const called = ArrayPrototypeSplice(handlers, 0, handlers.length);
      for (let i = 0; i < called.length; i++) called[i]();
    };
    entry = { handlers, listener };
    WeakMapPrototypeSet(handlersBySignal, signal, entry);
    signal.addEventListener('abort', listener, { once: true });
  }
  const { handlers } = entry;
  ArrayPrototypePush(handlers, handler);
  return () => {
    for (let i = 0; i < handlers.length; i++) {
      if (handlers[i] !== handler) continue;
      ArrayPrototypeSplice(handlers, i, 1);
      break;
    }
    if (handlers.length === 0 && WeakMapPrototypeGet(handlersBySignal, signal) === entry) {
      WeakMapPrototypeDelete(handlersBySignal, signal);
      signal.removeEventListener('abort', entry.listener);
    }
  };
}

module.exports = { onAbort };
