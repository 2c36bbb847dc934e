'use strict';

// The DLC object's conversion into the record: each property's coercion and
// default, text moved between pieces, the file and a relative path, a second
// read of affects_checksum, and long lists copied in flat memory.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { inspect } = require('node:util');
const { MINIMAL, SKIP, checksumOf, oracle, tempDir, runFixture } = require('./helpers');

// Each row: extra properties of the DLC object and the record fields they
// must become (the oracle's defaults cover the rest).
const rows = [
  ['defaults', {}, { steam_id: 'undefined', rail_id: '0', path: '' }],
  ['steam_id empty becomes "0"', { steam_id: '' }, { steam_id: '0' }],
  ['steam_id 0', { steam_id: 0 }, { steam_id: '0' }],
  ['steam_id 42', { steam_id: 42 }, { steam_id: '42' }],
  ['steam_id null', { steam_id: null }, { steam_id: 'null' }],
  ['steam_id true', { steam_id: true }, { steam_id: 'true' }],
  ['steam_id object with toString', { steam_id: { toString: () => 'ts' } }, { steam_id: 'ts' }],
  ['steam_id cut at U+0000', { steam_id: '12\u000034' }, { steam_id: '12' }],
  ['steam_id cut to empty becomes "0"', { steam_id: '\u0000x' }, { steam_id: '0' }],
  ['rail_id empty stays empty', { rail_id: '' }, { rail_id: '' }],
  ['rail_id explicitly undefined', { rail_id: undefined }, { rail_id: '0' }],
  ['rail_id null', { rail_id: null }, { rail_id: 'null' }],
  ['rail_id 7', { rail_id: 7 }, { rail_id: '7' }],
  ['path a string', { path: 'dlc/pack' }, { path: 'dlc/pack' }],
  ['path a number', { path: 5 }, { path: '' }],
  ['path null', { path: null }, { path: '' }],
  ['path a boolean', { path: true }, { path: '' }],
  ['path a String object', { path: new String('dlc/pack') }, { path: '' }],
  ['absolute_path a String object is ignored', { absolute_path: new String(__filename) }, {}],
  ['absolute_path a number is ignored', { absolute_path: 1 }, {}],
  ['name cut at U+0000', { name: 'Pack\u0000 hidden' }, { name: 'Pack' }],
  ['vesk_id cut at U+0000', { vesk_id: 'v\u0000w' }, { vesk_id: 'v' }],
  ['name of two-byte characters', { name: '\u00e9\u00e9\u00e9' }, { name: '\u00e9\u00e9\u00e9' }],
  ['name with a lone surrogate', { name: 'a\ud800b' }, { name: 'a\ud800b' }],
  ['list element with a lone surrogate', { dependencies: ['\udfffx'] }, { dependencies: ['\udfffx'] }],
  ['affects_checksum false', { affects_checksum: false }, { affects_checksum: false }],
  ['dependencies a string', { dependencies: 'abc' }, { dependencies: [] }],
  ['dependencies an array-like object', { dependencies: { 0: 'a', length: 1 } }, { dependencies: [] }],
  ['dependencies null', { dependencies: null }, { dependencies: [] }],
  ['mixed array keeps strings in order', { dependencies: ['a', 1, null, 'b', {}] }, { dependencies: ['a', 'b'] }],
  ['sparse array', { replace_targets: [, 'a', , 'b'] }, { replace_targets: ['a', 'b'] }], // eslint-disable-line no-sparse-arrays
  ['String objects in a list are skipped', { dependencies: [new String('x'), 'y'] }, { dependencies: ['y'] }],
  ['list element with U+0000 is taken whole', { dependencies: ['a\u0000b'] }, { dependencies: ['a\u0000b'] }],
  ['lists in their order, repeats kept', { dependencies: ['b', 'a', 'b'], replace_targets: ['z', ''] },
    { dependencies: ['b', 'a', 'b'], replace_targets: ['z', ''] }],
];

for (const [what, extra, record] of rows) {
  test(`conversion: ${what}`, async () => {
    const dlc = { ...MINIMAL, ...extra };
    assert.equal(await checksumOf(dlc), oracle({ ...MINIMAL, ...record }));
  });
}

test('text moved between neighbouring pieces keeps the checksum', async () => {
  const a = await checksumOf({ ...MINIMAL, rail_id: 'ab', vesk_id: '' });
  const b = await checksumOf({ ...MINIMAL, rail_id: 'a', vesk_id: 'b' });
  assert.equal(a, b);
});

test('the file at absolute_path is fed; unreadable paths feed nothing', async (t) => {
  const dir = tempDir();
  const content = Buffer.alloc(3 * 1024 + 17);
  for (let i = 0; i < content.length; i++) content[i] = (i * 31) & 0xff;
  const file = path.join(dir, 'pack-\u00e9\u30d5.bin');
  fs.writeFileSync(file, content);
  const empty = path.join(dir, 'empty.bin');
  fs.writeFileSync(empty, '');
  const plain = oracle(MINIMAL);

  await t.test('file content', async () => {
    assert.equal(await checksumOf({ ...MINIMAL, absolute_path: file }), oracle(MINIMAL, { fileContent: content }));
  });
  await t.test('relative path against the current directory', async () => {
    const relative = path.relative(process.cwd(), file);
    assert.equal(await checksumOf({ ...MINIMAL, absolute_path: relative }), oracle(MINIMAL, { fileContent: content }));
  });
  for (const [what, absolutePath] of [
    ['missing file', path.join(dir, 'missing.bin')],
    ['directory', dir],
    ['empty file', empty],
    ['empty string', ''],
  ]) {
    await t.test(what, async () => {
      assert.equal(await checksumOf({ ...MINIMAL, absolute_path: absolutePath }), plain);
    });
  }
});

// Validation reads affects_checksum once and needs a boolean; the conversion
// reads it again and takes JavaScript truthiness, whatever the getter returns.
for (const [second, expected] of [['false', true], ['0', true], [{}, true], [0, false], ['', false], [NaN, false]]) {
  test(`conversion: affects_checksum read again as ${inspect(second)} is ${expected}`, async () => {
    const reads = [true, second];
    const dlc = { name: MINIMAL.name, vesk_id: MINIMAL.vesk_id };
    Object.defineProperty(dlc, 'affects_checksum', { get: () => reads.shift() });
    assert.equal(await checksumOf(dlc), oracle({ ...MINIMAL, affects_checksum: expected }));
    assert.equal(reads.length, 0);
  });
}

test('a sparse list of length 2^23 is copied in flat memory', { skip: SKIP.noMemoryFigures }, () => {
  const child = runFixture('sparse-list.js', { timeout: 120_000 });
  assert.equal(child.status, 0, child.stderr);
  const { checksum: result, growth } = JSON.parse(child.stdout);
  assert.equal(result, oracle({ name: 'n', vesk_id: 'v', affects_checksum: true, dependencies: ['last'] }));
  assert.ok(growth < 16 << 20, `peak memory grew by ${growth} bytes`);
});
