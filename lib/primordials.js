'use strict';

// Built-ins taken when the module loads, as Node's own library takes its
// primordials: a getter or a polyfill that replaces one later cannot change
// what checksumAll reads of a DLC, hands over, queues or reports. The
// add-on's own reading calls no JavaScript built-in at all.
// uncurry(method)(self, ...args) is method.call(self, ...args), through the
// call and bind taken now (and as fast as a plain method call).
const timers = require('node:timers');
const { performance } = require('node:perf_hooks');

const { bind, call } = Function.prototype;
const uncurry = bind.bind(call);
const optional = (method) => (method === undefined ? undefined : uncurry(method));

// A timer's unref(), from the prototype of the timers' own objects.
const probe = timers.setTimeout(() => {}, 0);
const TimeoutPrototypeUnref = uncurry(Object.getPrototypeOf(probe).unref);
timers.clearTimeout(probe);

module.exports = Object.freeze({
  ArrayIsArray: Array.isArray,
  Array,
  ArrayFrom: Array.from,
  ArrayPrototypeJoin: uncurry(Array.prototype.join),
  ArrayPrototypePush: uncurry(Array.prototype.push),
  ArrayPrototypeSlice: uncurry(Array.prototype.slice),
  ArrayPrototypeSplice: uncurry(Array.prototype.splice),
  ArrayBufferIsView: ArrayBuffer.isView,
  BufferByteLength: Buffer.byteLength,
  BufferFrom: Buffer.from,
  DataViewPrototypeGetByteLength: uncurry(Object.getOwnPropertyDescriptor(DataView.prototype, 'byteLength').get),
  Float64Array,
  JSONStringify: JSON.stringify,
  MapPrototypeGet: uncurry(Map.prototype.get),
  MapPrototypeHas: uncurry(Map.prototype.has),
  MapPrototypeSet: uncurry(Map.prototype.set),
  MathMax: Math.max,
  MathCeil: Math.ceil,
  MathMin: Math.min,
  NumberIsInteger: Number.isInteger,
  ObjectKeys: Object.keys,
  ObjectPrototypeHasOwnProperty: uncurry(Object.prototype.hasOwnProperty),
  Promise,
  Map,
  Set,
  WeakMap,
  WeakSet,
  String,
  StringPrototypeCharCodeAt: uncurry(String.prototype.charCodeAt),
  StringPrototypeIncludes: uncurry(String.prototype.includes),
  StringPrototypeIndexOf: uncurry(String.prototype.indexOf),
  StringPrototypeIsWellFormed: optional(String.prototype.isWellFormed),
  StringPrototypeReplace: uncurry(String.prototype.replace),
  StringPrototypeSlice: uncurry(String.prototype.slice),
  StringPrototypeToLowerCase: uncurry(String.prototype.toLowerCase),
  StringPrototypeToWellFormed: optional(String.prototype.toWellFormed),
  SetPrototypeAdd: uncurry(Set.prototype.add),
  SetPrototypeHas: uncurry(Set.prototype.has),
  SymbolIterator: Symbol.iterator,
  TypeError,
  TypedArrayPrototypeGetByteLength: uncurry(
    Object.getOwnPropertyDescriptor(Object.getPrototypeOf(Uint8Array.prototype), 'byteLength').get,
  ),
  Uint8Array,
  WeakMapPrototypeDelete: uncurry(WeakMap.prototype.delete),
  WeakMapPrototypeGet: uncurry(WeakMap.prototype.get),
  WeakMapPrototypeSet: uncurry(WeakMap.prototype.set),
  WeakSetPrototypeAdd: uncurry(WeakSet.prototype.add),
  WeakSetPrototypeHas: uncurry(WeakSet.prototype.has),
  isProxy: require('node:util').types.isProxy,
  // Node's own, which a getter may replace on their objects all the same.
  clearInterval: timers.clearInterval,
  clearTimeout: timers.clearTimeout,
  emitWarning: process.emitWarning.bind(process),
  nextTick: process.nextTick.bind(process),
  performanceNow: performance.now.bind(performance),
  setImmediate: timers.setImmediate,
  setInterval: timers.setInterval,
  setTimeout: timers.setTimeout,
  TimeoutPrototypeUnref,
});
