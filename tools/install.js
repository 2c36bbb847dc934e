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
const SMALLEST_DLC = { name: '', vesk_id: '', affects_checksum: false };

// What was kept, and its salt named without revealing it: the checksum of
// the smallest DLC, as the README's "The salt" prints it, made by loading
// the binary in a process of its own.
function kept(file) {
  const script = `require(${JSON.stringify(file)}).DLCChecksum(${JSON.stringify(SMALLEST_DLC)}, (c) => process.stdout.write(String(c)))`;
  const run = spawnSync(process.execPath, ['-e', script], { encoding: 'utf8', timeout: 60_000 });
  const checksum = run.status === 0 ? run.stdout : '';
  if (!/^[0-9a-f]{32}$/.test(checksum)) return `${KEPT} (which could not be told: it does not load here)`;
  return `${KEPT}: the smallest DLC checksums to ${checksum} with it (see "The salt" in the README)`;
}

const env = { ...process.env };
const problem = saltProblem(env.DLC_CHECKSUM_SALT);
if (problem) {
  console.error(`dlc-checksum: ${problem}`);
  console.error(`dlc-checksum: nothing was built${fs.existsSync(binary) ? `; ${kept(binary)}` : ''}.`);
  process.exit(1);
}
if (env.DLC_CHECKSUM_SALT) env.npm_config_build_from_source = 'true';

// A copy of the binary built before, outside the build folder.
let copy;
if (fs.existsSync(binary)) {
  copy = path.join(fs.mkdtempSync(path.join(os.tmpdir(), 'dlc-checksum-kept-')), 'DLCChecksum.node');
  fs.copyFileSync(binary, copy);
}

const result = spawnSync(process.execPath, [require.resolve('node-gyp-build/bin.js')], {
  stdio: 'inherit',
  env,
});
const status = result.status === null ? 1 : result.status;
if (status !== 0 && copy) {
  fs.mkdirSync(path.dirname(binary), { recursive: true });
  fs.copyFileSync(copy, binary);
  console.error(`dlc-checksum: the build failed; ${kept(binary)}.`);
}
if (copy) fs.rmSync(path.dirname(copy), { recursive: true, force: true });
process.exit(status);
