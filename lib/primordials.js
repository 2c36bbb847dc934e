'use strict';

// Built-ins taken when the module loads, as Node's own library takes its
// primordials: a getter or a polyfill that replaces one later cannot change
// what checksumAll reads of a DLC or hands over. The add-on's own reading
// calls no JavaScript built-in at all.
// uncurry(method)(self, ...args) is method.call(self, ...args), through the
// call and bind taken now (and as fast as a plain method call).
const { bind, call } = Function.prototype;
const uncurry = bind.bind(call);
const optional = (method) => (method === undefined ? undefined : uncurry(method));

module.exports = Object.freeze({
  ArrayIsArray: Array.isArray,
  ArrayFrom: Array.from,
  ArrayPrototypeJoin: uncurry(Array.prototype.join),
  ArrayPrototypePush: uncurry(Array.prototype.push),
  ArrayPrototypeSlice: uncurry(Array.prototype.slice),
  BufferByteLength: Buffer.byteLength,
  Float64Array,
  MapPrototypeGet: uncurry(Map.prototype.get),
  MapPrototypeHas: uncurry(Map.prototype.has),
  MapPrototypeSet: uncurry(Map.prototype.set),
  RegExpPrototypeTest: uncurry(RegExp.prototype.test),
  SafeMap: Map,
  SafeWeakSet: WeakSet,
  StringPrototypeIncludes: uncurry(String.prototype.includes),
  StringPrototypeIndexOf: uncurry(String.prototype.indexOf),
  StringPrototypeIsWellFormed: optional(String.prototype.isWellFormed),
  StringPrototypeReplace: uncurry(String.prototype.replace),
  StringPrototypeSlice: uncurry(String.prototype.slice),
  StringPrototypeToLowerCase: uncurry(String.prototype.toLowerCase),
  StringPrototypeToWellFormed: optional(String.prototype.toWellFormed),
  SymbolIterator: Symbol.iterator,
  TypeError,
  WeakSetPrototypeAdd: uncurry(WeakSet.prototype.add),
  WeakSetPrototypeHas: uncurry(WeakSet.prototype.has),
  isProxy: require('node:util').types.isProxy,
});
