'use strict';

// The declarations hold every option lib/options.js accepts, for each
// function that uses it: a call with each option compiles under strict and
// exactOptionalPropertyTypes. An option added without its type fails here
// (TS2353, an object literal's unknown property).
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { spawnSync } = require('node:child_process');
const { ROOT, SKIP, tempDir } = require('./helpers');
const { OPTIONS, CREATE_OPTIONS } = require('../lib/options.js');

// What checksum() has no use for (README, "checksum(dlc, options?)").
const UNUSED = { checksum: ['onResult', 'cache', 'maxOpenFiles', 'priority'], checksumAll: [], verifyAll: [] };
const CALLS = {
  checksum: (options) => `checksum(dlc, ${options});`,
  checksumAll: (options) => `checksumAll([dlc], ${options});`,
  verifyAll: (options) => `verifyAll([{ ...dlc, checksum: '' }], ${options});`,
};

test('every option lib/options.js accepts is declared for each function that uses it', { skip: SKIP.noReadmeSamples }, () => {
  const folder = tempDir();
  const lines = [
    `import { checksum, checksumAll, createChecksum, verifyAll } from ${JSON.stringify(path.join(ROOT, 'promises'))};`,
    `import type { DLC } from ${JSON.stringify(path.join(ROOT, 'promises'))};`,
    "const dlc: DLC = { name: 'n', vesk_id: 'v', affects_checksum: true };",
  ];
  for (const [fn, call] of Object.entries(CALLS)) {
    for (const option of OPTIONS) {
      if (!UNUSED[fn].includes(option)) lines.push(call(`{ ${option}: undefined }`));
    }
  }
  for (const option of CREATE_OPTIONS) lines.push(`createChecksum(dlc, { ${option}: undefined });`);
  fs.writeFileSync(path.join(folder, 'options.ts'), `${lines.join('\n')}\n`);
  fs.writeFileSync(path.join(folder, 'tsconfig.json'), JSON.stringify({
    compilerOptions: {
      strict: true, exactOptionalPropertyTypes: true, noEmit: true, module: 'node16', moduleResolution: 'node16', target: 'es2022', types: [],
    },
    files: ['options.ts'],
  }));
  const tsc = spawnSync(process.execPath, [path.join(ROOT, 'node_modules', 'typescript', 'bin', 'tsc'), '-p', folder], { cwd: folder, encoding: 'utf8', timeout: 120_000 });
  assert.equal(tsc.status, 0, tsc.stdout + tsc.stderr);
});
