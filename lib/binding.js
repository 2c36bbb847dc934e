'use strict';

// The native binary: a prebuild for this platform when the package ships
// one, otherwise the one that `npm install` built, found by node-gyp-build
// next to this package's own files. It makes its file errors as instances
// of the classes in errors.js.
const fs = require('node:fs');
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

// An Error with a code of the package's, for what keeps the binary from
// loading: the command line says it in one line (status 4).
function loadError(message, code, cause) {
  const error = new Error(message, { cause });
  error.code = code;
  return error;
}

// What to ship beside a bundle that marks the package external.
const SHIP = 'ship node_modules/dlc-checksum and node_modules/node-gyp-build beside the bundle';

// Whether `folder` is this package's own: it is not when a bundler copied
// this file into a bundle of its own, far from the binary. Only a missing or
// foreign package.json says so: one that cannot be read now (no descriptor
// left, no permission) fails the load with its own error, not with advice
// about bundlers.
function isPackageRoot(folder) {
  let text;
  try {
    text = fs.readFileSync(path.join(folder, 'package.json'), 'utf8');
  } catch (error) {
    if (error.code === 'ENOENT' || error.code === 'ENOTDIR') return false;
    throw error;
  }
  try {
    return JSON.parse(text).name === 'dlc-checksum';
  } catch {
    return false;
  }
}

function load() {
  const root = path.join(__dirname, '..');
  if (!isPackageRoot(root)) {
    throw loadError(
      'dlc-checksum was bundled, and its native binary cannot be found from inside a bundle: mark it external ' +
        `(esbuild --external:dlc-checksum, webpack externals, Vite ssr.external) and ${SHIP}; or carry the binary ` +
        "yourself and name it: require('dlc-checksum/sea').fromSeaAsset(name) in a single executable application, " +
        ".fromFile(path) elsewhere (README, \"Single executable applications\").",
      'ERR_DLC_CHECKSUM_BUNDLED',
    );
  }
  let nodeGypBuild;
  try {
    nodeGypBuild = require('node-gyp-build');
  } catch (cause) {
    if (cause.code !== 'MODULE_NOT_FOUND') throw cause; // found, but unreadable or broken
    throw loadError(
      `dlc-checksum cannot find node-gyp-build, which loads its native binary: ${SHIP} (a package marked external ` +
        'keeps its dependencies).',
      'ERR_DLC_CHECKSUM_NO_LOADER',
      cause,
    );
  }
  try {
    return nodeGypBuild(root);
  } catch (cause) {
    throw loadError(
      `no native binary of dlc-checksum for ${process.platform}-${process.arch} under Node ${process.versions.node}: ` +
        'run `npm rebuild dlc-checksum` to build it (it needs a C++17 compiler and Python).',
      'ERR_DLC_CHECKSUM_NO_BINARY',
      cause,
    );
  }
}

// A binary the caller named (dlc-checksum/sea) comes first.
const binding = require('./chosen-binary.js').chosen() ?? load();
binding.setErrorClasses(FileUnavailableError, FileReadError);
module.exports = binding;
