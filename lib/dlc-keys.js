'use strict';

// The promise API's check of a DLC object's own keys (unknown-keys.js): a
// process warning for each key that nearly names a property the DLC lacks,
// once for each key and call, or, with `strict`, ERR_INVALID_DLC for any
// key that is no DLC property (nor, for a manifest entry, one of its own).
const { emitWarning } = require('./primordials.js');
const { DLC_PROPERTIES, forEachUnknownKey, isDlcProperty, judgeKey, keyWarnings } = require('./unknown-keys.js');
const { MANIFEST_KEYS } = require('./verdict.js');

const KNOWN = isDlcProperty;
const KNOWN_IN_MANIFESTS = (key) => isDlcProperty(key) || key === MANIFEST_KEYS[0] || key === MANIFEST_KEYS[1];

// A checker for one call: checker(dlc, label, index), the DLC's place in
// messages made only for a key to tell of (`${label}[${index}]: `, or ''
// for a single DLC, whose label is '').
function dlcKeyChecker({ strict = false, manifest = false } = {}) {
  const warn = keyWarnings((key, meant, where) =>
    emitWarning(`${where}The key '${key}' is no DLC property and is ignored: did you mean '${meant}'?`, {
      code: 'DLC_CHECKSUM_UNKNOWN_PROPERTY',
    }),
  );
  const known = manifest ? KNOWN_IN_MANIFESTS : KNOWN;
  return (dlc, label, index) =>
    forEachUnknownKey(dlc, known, (key) => {
      const where = label === '' ? '' : `${label}[${index}]: `;
      judgeKey(dlc, key, { names: DLC_PROPERTIES, strict, label: where, found: (unknown, meant) => warn(unknown, meant, where) });
    });
}

module.exports = { dlcKeyChecker };
