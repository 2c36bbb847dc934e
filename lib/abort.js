'use strict';

// One 'abort' listener per signal, however many checksums share it: a launcher
// cancels a whole verification with one signal, and thousands of listeners
// on one EventTarget would cost memory and trigger Node's leak warning.
const handlersBySignal = new WeakMap();

// Calls `handler` once when `signal` aborts; the returned function withdraws it.
function onAbort(signal, handler) {
  let handlers = handlersBySignal.get(signal);
  if (!handlers) {
    handlers = new Set();
    const listener = () => {
      handlersBySignal.delete(signal);
      for (const each of handlers) each();
    };
    handlers.listener = listener;
    handlersBySignal.set(signal, handlers);
    signal.addEventListener('abort', listener, { once: true });
  }
  handlers.add(handler);
  return () => {
    handlers.delete(handler);
    if (handlers.size === 0 && handlersBySignal.get(signal) === handlers) {
      handlersBySignal.delete(signal);
      signal.removeEventListener('abort', handlers.listener);
    }
  };
}

module.exports = { onAbort };
