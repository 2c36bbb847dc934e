'use strict';

// The add-on inside a single executable application (or any bundle that
// carries the binary itself), told where its native binary is:
//
//   const { checksum, verifyAll } = require('dlc-checksum/sea').fromSeaAsset('dlc-checksum.node');
//   const api = require('dlc-checksum/sea').fromFile('/opt/launcher/dlc-checksum.node');
//
// Each returns the promise API (dlc-checksum/promises) on that binary. Call
// one of them before anything else of the package is required: the binary
// is loaded once, for the whole process's copy of the package.
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { choose, chosen } = require('./lib/chosen-binary.js');

function loadError(message, code, cause) {
  const error = new Error(message, { cause });
  error.code = code;
  return error;
}

// process.dlopen, as require() loads a .node file: require itself cannot
// inside a single executable.
function fromFile(file) {
  if (typeof file !== 'string' || file === '') {
    const error = new TypeError(`The "file" argument must be a path to dlc-checksum's native binary. Received ${typeof file}`);
    error.code = 'ERR_INVALID_ARG_TYPE';
    throw error;
  }
  if (chosen() === null) {
    const module = { exports: {} };
    process.dlopen(module, path.resolve(file));
    choose(module.exports);
  }
  return require('./promises.js');
}

// The binary carried as the single executable's asset `name`, written to a
// folder of its own (mkdtemp: a new name, mode 0700, that no other user
// can have made or enter) and loaded from there: never from a predictable
// name in a shared folder, where another user's file could be loaded in
// its place. The folder is removed when the process exits (Windows keeps
// a loaded binary's file until then, and a little after).
function fromSeaAsset(name = 'dlc-checksum.node') {
  if (chosen() !== null) return require('./promises.js');
  let sea;
  try {
    sea = require('node:sea');
  } catch (cause) {
    throw loadError('dlc-checksum: this Node has no single executable applications (node:sea): use fromFile()', 'ERR_DLC_CHECKSUM_NO_SEA', cause);
  }
  if (!sea.isSea()) {
    throw loadError(`dlc-checksum: not running as a single executable application, so there is no asset '${name}': use fromFile()`, 'ERR_DLC_CHECKSUM_NO_SEA');
  }
  const bytes = Buffer.from(sea.getAsset(name));
  const folder = fs.mkdtempSync(path.join(os.tmpdir(), 'dlc-checksum-'));
  const file = path.join(folder, 'dlc-checksum.node');
  fs.writeFileSync(file, bytes, { mode: 0o500, flag: 'wx' });
  process.on('exit', () => {
    try {
      fs.rmSync(folder, { recursive: true, force: true });
    } catch {
      // Still loaded (Windows): left for the system's temporary-file cleaning.
    }
  });
  return fromFile(file);
}

module.exports = { fromFile, fromSeaAsset };
