'use strict';

// What the module exports, from CommonJS and ES modules, and what the
// binary sets on its exports object.
const test = require('node:test');
const assert = require('node:assert/strict');
const { spawnSync } = require('node:child_process');
const { ROOT, MINIMAL, DLCChecksum, mustCall } = require('./helpers');

test('the package exports exactly one function, DLCChecksum', () => {
  const exported = require(ROOT);
  assert.deepEqual(Object.keys(exported), ['DLCChecksum']);
  assert.equal(typeof exported.DLCChecksum, 'function');
});

test('the binary sets DLCChecksum, without a name of its own, and the promise API\'s internals', () => {
  const binding = require('node-gyp-build')(ROOT);
  assert.deepEqual(Reflect.ownKeys(binding), [
    'DLCChecksum', 'prepareChecksum', 'startChecksum', 'abortChecksum',
    'prepareBatch', 'planBatch', 'startBatchWorker', 'abortBatch', 'batchProgress', 'takeBatchResults',
    'batchCache', 'saveBatchCache', 'batchDisks', 'releaseBatch', 'kernelName', 'setBatchThreads', 'defaultBatchThreads', 'batchThreadLimit', 'batchThreads', 'limits', 'setErrorClasses', 'resolvePath',
    'newStreamingChecksum', 'streamingChecksumTakesFile', 'updateStreamingChecksum', 'digestStreamingChecksum',
  ]);
  assert.equal(binding.DLCChecksum.name, '');
});

test('a valid call returns undefined before its callback runs', async () => {
  let called = false;
  await new Promise((resolve) => {
    const returned = DLCChecksum(
      MINIMAL,
      mustCall(() => {
        called = true;
        resolve();
      }),
    );
    assert.equal(returned, undefined);
    assert.equal(called, false);
  });
  assert.equal(called, true);
});

test('ES modules get the named export', () => {
  const script =
    "import { DLCChecksum } from 'dlc-checksum';" +
    "import * as all from 'dlc-checksum';" +
    "DLCChecksum({ name: 'n', vesk_id: 'v', affects_checksum: false }, (c) =>" +
    ' console.log(typeof DLCChecksum, c.length, all.default.DLCChecksum === DLCChecksum,' +
    " Object.keys(all).filter((key) => key !== 'module.exports').join()));";
  const child = spawnSync(process.execPath, ['--input-type=module', '-e', script], {
    cwd: ROOT,
    encoding: 'utf8',
  });
  assert.equal(child.stderr, '');
  // Node 23 and later add a 'module.exports' key to a CommonJS namespace.
  assert.equal(child.stdout.trim(), 'function 32 true DLCChecksum,default');
});

test('lib/limits.js holds what the add-on fixes', () => {
  const binding = require('node-gyp-build')(ROOT);
  const limits = require('../lib/limits.js');
  assert.deepEqual(
    { ...binding.limits },
    {
      checksumDigits: limits.CHECKSUM_DIGITS,
      defaultMaxOpenFiles: limits.DEFAULT_MAX_OPEN_FILES,
      maxOpenFiles: limits.MAX_OPEN_FILES,
      maxPoolSize: limits.MAX_POOL_SIZE,
    },
  );
});
