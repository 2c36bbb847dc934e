'use strict';

// npm run test:js: the JavaScript suite with as many test files at once as
// the machine has cores (node --test's default leaves one idle, which on a
// 2-core machine means one file at a time).
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { spawnSync } = require('node:child_process');

const dir = path.join(__dirname, '..', 'test');
const files = fs.readdirSync(dir).filter((name) => name.endsWith('.test.js')).sort().map((name) => path.join(dir, name));
const cores = os.availableParallelism?.() ?? os.cpus().length;
const result = spawnSync(process.execPath, ['--test', `--test-concurrency=${cores}`, ...process.argv.slice(2), ...files], {
  stdio: 'inherit',
});
process.exit(result.status ?? 1);
