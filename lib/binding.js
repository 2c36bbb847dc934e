'use strict';

// The native binary: a prebuild for this platform when the package ships
// one, otherwise the one that `npm install` built.
module.exports = require('node-gyp-build')(require('node:path').join(__dirname, '..'));
