'use strict';

// The native binary: a prebuild for this platform when the package ships
// one, otherwise the one that `npm install` built. It makes its file errors
// as instances of the classes in errors.js.
const { FileUnavailableError, FileReadError } = require('./errors.js');

const binding = require('node-gyp-build')(require('node:path').join(__dirname, '..'));
binding.setErrorClasses(FileUnavailableError, FileReadError);
module.exports = binding;
