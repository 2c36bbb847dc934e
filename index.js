'use strict';

// Loads a prebuilt binary for this platform when the package ships one,
// otherwise the one that `npm install` built.
const binding = require('node-gyp-build')(__dirname);

module.exports = { DLCChecksum: binding.DLCChecksum };
