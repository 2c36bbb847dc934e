'use strict';

// Keys that nearly name a DLC property the object lacks (a typo that would
// make a manifest pass without its file), and option names that nearly
// name an option: warned of once for each key and call, refused with
// `strict`; the readers themselves ignore other keys as ever, and no Proxy
// trap runs for the check.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { spawnSync } = require('node:child_process');
const { ROOT, MINIMAL, DLCChecksum, oracle, tempDir } = require('./helpers');
const { checksum, checksumAll, verifyAll } = require('dlc-checksum/promises');

const dir = tempDir();

// The warnings emitted while `fn` runs, with their codes.
async function warningsOf(fn) {
  const warnings = [];
  const listener = (warning) => warnings.push(`${warning.code}: ${warning.message}`);
  process.on('warning', listener);
  try {
    await fn();
    await new Promise((resolve) => setImmediate(resolve));
  } finally {
    process.off('warning', listener);
  }
  return warnings;
}

const PROPERTY = 'DLC_CHECKSUM_UNKNOWN_PROPERTY';
// Each row: extra keys, and the near misses told of (key -> property).
const rows = [
  ['a typo of a property the DLC lacks', { absolute_pth: 'season.pak' }, [['absolute_pth', 'absolute_path']]],
  ['another case style', { absolutePath: 'season.pak' }, [['absolutePath', 'absolute_path']]],
  ['two letters swapped', { depednencies: ['a'] }, [['depednencies', 'dependencies']]],
  ['a near miss of a property the DLC has', { absolute_pth: 'x', absolute_path: 'season.pak' }, []],
  // One edit for names of five letters or fewer: words of their own pass.
  ['game: name is there anyway', { game: 'x' }, []],
  ['hash: two edits from path, which is short', { hash: 'x' }, []],
  ['pth: one edit from path', { pth: 'x' }, [['pth', 'path']]],
  ['a key far from every property', { notes: 'x', checksum: 'y' }, []],
];

for (const [what, extra, expected] of rows) {
  test(`near misses, promise API: ${what}`, async () => {
    const dlc = { ...MINIMAL, ...extra };
    const single = await warningsOf(() => checksum(dlc));
    assert.deepEqual(single, expected.map(([key, meant]) => `${PROPERTY}: The key '${key}' is no DLC property and is ignored: did you mean '${meant}'?`));
    // Three DLCs with the same typo: said once, with the first's index.
    const batch = await warningsOf(() => checksumAll([MINIMAL, dlc, dlc, dlc]));
    assert.deepEqual(batch, expected.map(([key, meant]) => `${PROPERTY}: dlcs[1]: The key '${key}' is no DLC property and is ignored: did you mean '${meant}'?`));
  });
}

test('strict: every unknown key is ERR_INVALID_DLC, a manifest\'s own keys known to verifyAll', async () => {
  const typo = { ...MINIMAL, absolute_pth: 'x' };
  await assert.rejects(checksum(typo, { strict: true }), {
    name: 'TypeError', code: 'ERR_INVALID_DLC', message: 'Unknown [absolute_pth] property in DLC object (did you mean absolute_path?)',
  });
  await assert.rejects(checksumAll([MINIMAL, { ...MINIMAL, notes: 'x' }], { strict: true }), {
    code: 'ERR_INVALID_DLC', message: 'dlcs[1]: Unknown [notes] property in DLC object',
  });
  const entry = { ...MINIMAL, checksum: oracle(MINIMAL) };
  assert.deepEqual((await verifyAll([entry], { strict: true })).map(({ status }) => status), ['ok']);
  await assert.rejects(checksumAll([entry], { strict: true }), { message: 'dlcs[0]: Unknown [checksum] property in DLC object' });
  await assert.rejects(checksum(MINIMAL, { strict: 'yes' }), { code: 'ERR_INVALID_ARG_TYPE' });
  // The callback API ignores other keys, as it always has.
  assert.equal(await new Promise((resolve) => DLCChecksum(typo, resolve)), oracle(MINIMAL));
});

test('option names that nearly name an option are warned of', async () => {
  const warnings = await warningsOf(async () => {
    await checksum(MINIMAL, { requirefile: true });
    await checksumAll([MINIMAL], { onresult() {}, maxOpenFile: 4, unrelated: 1 });
  });
  assert.deepEqual(warnings, [
    "DLC_CHECKSUM_UNKNOWN_OPTION: The option 'requirefile' is no option of dlc-checksum and is ignored: did you mean 'requireFile'?",
    "DLC_CHECKSUM_UNKNOWN_OPTION: The option 'onresult' is no option of dlc-checksum and is ignored: did you mean 'onResult'?",
    "DLC_CHECKSUM_UNKNOWN_OPTION: The option 'maxOpenFile' is no option of dlc-checksum and is ignored: did you mean 'maxOpenFiles'?",
  ]);
});

// A Proxy DLC is read through its get trap, as ever, and no other trap
// runs: its keys are not looked at.
test('no Proxy trap runs for the check', async () => {
  const traps = new Set();
  const handler = new Proxy({}, { get: (_, trap) => { traps.add(trap); return Reflect[trap]; } });
  const dlc = new Proxy({ ...MINIMAL, absolute_pth: 'x' }, handler);
  const warnings = await warningsOf(async () => {
    await checksum(dlc);
    await checksumAll([dlc], { strict: true });
  });
  assert.deepEqual([...traps], ['get']);
  assert.deepEqual(warnings, []);
});

test('the command line: near misses are warnings naming the entry; --strict refuses unknown keys', () => {
  const manifest = path.join(dir, 'typos.json');
  fs.writeFileSync(manifest, JSON.stringify([MINIMAL, { ...MINIMAL, absolute_pth: 'season.pak', game: 'g' }]));
  const cli = (...args) => spawnSync(process.execPath, [path.join(ROOT, 'bin', 'dlc-checksum.js'), ...args], { cwd: dir, encoding: 'utf8' });
  const warned = cli(manifest);
  assert.equal(warned.status, 0, warned.stderr);
  assert.match(warned.stderr, /^dlc-checksum: .*typos\.json\[1\]: the key 'absolute_pth' is no DLC property and is ignored: did you mean 'absolute_path'\?\n/);
  assert.doesNotMatch(warned.stderr, /game/);
  const strict = cli('--strict', manifest);
  assert.equal(strict.status, 2);
  assert.equal(strict.stdout, `${oracle(MINIMAL)}  ${MINIMAL.name}\n`);
  assert.match(strict.stderr, /typos\.json\[1\]: Unknown \[absolute_pth\] property in DLC object \(did you mean absolute_path\?\)/);
  const written = cli('--json', manifest);
  const entries = path.join(dir, 'entries.json');
  fs.writeFileSync(entries, written.stdout);
  const checked = cli('--check', '--strict', entries);
  assert.match(checked.stderr, /entries\.json\[1\]: Unknown \[absolute_pth\]/);
  assert.doesNotMatch(checked.stderr, /\[0\]/, 'checksum is a manifest\'s own key');
});
