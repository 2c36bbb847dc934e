'use strict';

// The native binary: a prebuild for this platform when the package ships
// one, otherwise the one that `npm install` built. It makes its file errors
// as instances of the classes in errors.js.
const path = require('node:path');
const { FileUnavailableError, FileReadError } = require('./errors.js');

// A variable that names no value it knows is ignored by the add-on, which
// runs as if it were unset: say so rather than let a typo go unseen.
const VARIABLES = {
  DLC_CHECKSUM_KERNEL: ['auto', 'scalar', 'avx2', 'avx512'],
  DLC_CHECKSUM_SEEK_PENALTY: ['auto', 'always', 'never'],
};
for (const [name, values] of Object.entries(VARIABLES)) {
  const value = process.env[name];
  if (value === undefined || value === '' || values.includes(value)) continue;
  process.emitWarning(`${name}=${value} is not one of ${values.join(', ')}: it is ignored (as 'auto').`, {
    code: 'DLC_CHECKSUM_UNKNOWN_VARIABLE_VALUE',
  });
}

function load() {
  try {
    return require('node-gyp-build')(path.join(__dirname, '..'));
  } catch (cause) {
    const error = new Error(
      `dlc-checksum has no native binary for ${process.platform}-${process.arch} under Node ${process.versions.node}: ` +
        'run `npm rebuild dlc-checksum` to build it (it needs a C++17 compiler and Python).',
      { cause },
    );
    error.code = 'ERR_DLC_CHECKSUM_NO_BINARY';
    throw error;
  }
}

const binding = load();
binding.setErrorClasses(FileUnavailableError, FileReadError);
module.exports = binding;
