'use strict';

const test = require('node:test');
const assert = require('node:assert/strict');
const path = require('node:path');
const { spawnSync } = require('node:child_process');
const { ROOT } = require('./helpers');

test('the launcher example makes and verifies a manifest', () => {
  const child = spawnSync(process.execPath, [path.join('examples', 'launcher.js')], { cwd: ROOT, encoding: 'utf8' });
  assert.equal(child.status, 0, child.stderr);
  assert.equal(child.stdout, 'ok        Season Pass\nok        Soundtrack\n');
});
