'use strict';

// npm's install step. A prebuilt binary carries the built-in salt, so a salt
// given at build time forces a build from source; otherwise node-gyp-build
// uses a prebuild for this platform when the package ships one.
const { spawnSync } = require('node:child_process');

const env = { ...process.env };
if (env.DLC_CHECKSUM_SALT) env.npm_config_build_from_source = 'true';

const result = spawnSync(process.execPath, [require.resolve('node-gyp-build/bin.js')], {
  stdio: 'inherit',
  env,
});
process.exit(result.status === null ? 1 : result.status);
