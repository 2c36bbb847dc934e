'use strict';

// Builds the add-on with node-gyp in another folder, for tests of build
// options. Uses npm's node-gyp and the installed Node's headers: no download.
const fs = require('node:fs');
const path = require('node:path');
const { spawnSync } = require('node:child_process');
const { ROOT } = require('./helpers');

function nodeGypScript() {
  const candidates = [
    process.env.npm_config_node_gyp,
    path.resolve(process.execPath, '../../lib/node_modules/npm/node_modules/node-gyp/bin/node-gyp.js'),
  ];
  return candidates.find((file) => file && fs.existsSync(file));
}

function buildEnv(extra) {
  const env = { ...process.env, ...extra };
  const installed = path.resolve(process.execPath, '../..');
  if (!env.npm_config_nodedir && fs.existsSync(path.join(installed, 'include/node/node_api.h'))) {
    env.npm_config_nodedir = installed;
  }
  return env;
}

// Copies what the build needs into `dir` and runs `node-gyp <command>`.
function nodeGyp(dir, command, env) {
  for (const entry of ['binding.gyp', 'engine.gypi', 'src', 'tools']) {
    fs.cpSync(path.join(ROOT, entry), path.join(dir, entry), { recursive: true });
  }
  if (!fs.existsSync(path.join(dir, 'node_modules'))) {
    fs.symlinkSync(path.join(ROOT, 'node_modules'), path.join(dir, 'node_modules'));
  }
  return spawnSync(process.execPath, [nodeGypScript(), command], {
    cwd: dir,
    env: buildEnv(env),
    encoding: 'utf8',
    timeout: 300_000,
  });
}

module.exports = { nodeGyp, nodeGypScript };
