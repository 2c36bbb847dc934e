'use strict';

// npm's install step. A prebuilt binary carries the built-in salt, so a salt
// given at build time forces a build from source; otherwise node-gyp-build
// uses a prebuild for this platform when the package ships one.
//
// A rebuild that fails keeps what worked: the salt is checked before
// node-gyp runs (which starts by removing the build folder), and a binary
// built before is put back when the build fails.
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { spawnSync } = require('node:child_process');
const { saltProblem } = require('./salt-define.js');

const root = path.join(__dirname, '..');
const binary = path.join(root, 'build', 'Release', 'DLCChecksum.node');
const KEPT = 'the binary built before is kept, with the salt it was built with';

const env = { ...process.env };
const problem = saltProblem(env.DLC_CHECKSUM_SALT);
if (problem) {
  console.error(`dlc-checksum: ${problem}`);
  console.error(`dlc-checksum: nothing was built${fs.existsSync(binary) ? `; ${KEPT}` : ''}.`);
  process.exit(1);
}
if (env.DLC_CHECKSUM_SALT) env.npm_config_build_from_source = 'true';

// A copy of the binary built before, outside the build folder.
let kept;
if (fs.existsSync(binary)) {
  kept = path.join(fs.mkdtempSync(path.join(os.tmpdir(), 'dlc-checksum-kept-')), 'DLCChecksum.node');
  fs.copyFileSync(binary, kept);
}

const result = spawnSync(process.execPath, [require.resolve('node-gyp-build/bin.js')], {
  stdio: 'inherit',
  env,
});
const status = result.status === null ? 1 : result.status;
if (status !== 0 && kept) {
  fs.mkdirSync(path.dirname(binary), { recursive: true });
  fs.copyFileSync(kept, binary);
  console.error(`dlc-checksum: the build failed; ${KEPT}.`);
}
if (kept) fs.rmSync(path.dirname(kept), { recursive: true, force: true });
process.exit(status);
