'use strict';

// The command line's modes on small manifests: default lines, --json,
// --check, standard input, exit statuses, and output in input order.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { spawnSync } = require('node:child_process');
const { ROOT, SKIP, oracle, tempDir } = require('./helpers');

const CLI = path.join(ROOT, 'bin', 'dlc-checksum.js');
const dir = tempDir();

const first = { name: 'Season Pass', vesk_id: 'v1', affects_checksum: true, steam_id: 10 };
const second = { name: 'Soundtrack', vesk_id: 'v2', affects_checksum: false, absolute_path: 'data.bin' };
const firstSum = oracle({ ...first, steam_id: '10' });
const secondSum = oracle(second, { fileContent: Buffer.from('content') });

fs.writeFileSync(path.join(dir, 'data.bin'), 'content');
// Hashing this takes far longer than a DLC without a file, so printing in
// completion order would put the later entries first.
const slow = { name: 'Slow', vesk_id: 'v3', affects_checksum: true, absolute_path: 'slow.bin' };
const slowContent = Buffer.alloc(16 << 20, 7);
fs.writeFileSync(path.join(dir, 'slow.bin'), slowContent);
const slowSum = oracle(slow, { fileContent: slowContent });
const fixtures = {
  'dlcs.json': [first, second],
  'single.json': first,
  'mixed.json': [first, { name: 'No store id', affects_checksum: true }, second],
  'manifest.json': [{ ...first, checksum: firstSum }, { ...second, checksum: secondSum }],
  'unreadable.json': [{ ...first, absolute_path: '/proc/self/mem' }, first],
  'unreadable-manifest.json': [{ ...first, absolute_path: '/proc/self/mem', checksum: firstSum }, { ...first, checksum: firstSum }],
  'ordered.json': [slow, first, second],
  'uppercase.json': [{ ...first, checksum: firstSum.toUpperCase() }],
  'tampered.json': [{ ...first, checksum: firstSum }, { ...second, checksum: firstSum }],
  'string-flag.json': [{ ...first, affects_checksum: 'true' }],
  'losing.json': [first, { ...second, absolute_path: 'gone.bin' }, { name: 'Invalid', affects_checksum: true }, 7],
};
for (const [name, content] of Object.entries(fixtures)) {
  fs.writeFileSync(path.join(dir, name), JSON.stringify(content));
}
fs.writeFileSync(path.join(dir, 'invalid.json'), '[{"name": ');

// Runs in the fixtures' folder, so the relative absolute_path resolves there.
function cli(args, input) {
  return spawnSync(process.execPath, [CLI, ...args], { cwd: dir, input, encoding: 'utf8' });
}

const rows = [
  { args: ['dlcs.json'], status: 0, stdout: `${firstSum}  Season Pass\n${secondSum}  Soundtrack\n` },
  { args: ['ordered.json'], status: 0,
    stdout: `${slowSum}  Slow\n${firstSum}  Season Pass\n${secondSum}  Soundtrack\n` },
  { args: ['single.json', 'dlcs.json'], status: 0,
    stdout: `${firstSum}  Season Pass\n${firstSum}  Season Pass\n${secondSum}  Soundtrack\n` },
  { args: ['-'], input: JSON.stringify(second), status: 0, stdout: `${secondSum}  Soundtrack\n` },
  { args: ['mixed.json'], status: 2, stdout: `${firstSum}  Season Pass\n${secondSum}  Soundtrack\n`,
    stderr: /mixed\.json\[1\]: Missing \[vesk_id:string\] property in DLC object/ },
  { args: ['invalid.json', 'single.json'], status: 2, stdout: `${firstSum}  Season Pass\n`,
    stderr: /^dlc-checksum: invalid\.json: .*JSON/m },
  // A DLC file that opens but cannot be read failed (status 1), in every
  // mode; it is no bad input (2).
  { args: ['unreadable.json'], skip: SKIP.noReadError, status: 1, stdout: `${firstSum}  Season Pass\n`,
    stderr: /^dlc-checksum: Season Pass: FAILED \(cannot read DLC file \/proc\/self\/mem: Input\/output error\)\n.*1 checksum, 1 FAILED;/m },
  { args: ['--check', 'unreadable-manifest.json'], skip: SKIP.noReadError, status: 1,
    stdout: 'Season Pass: FAILED (cannot read DLC file /proc/self/mem: Input/output error)\nSeason Pass: OK\n',
    stderr: /2 checked: 1 OK, 1 FAILED, 0 MISSING;/ },
  { args: ['--json', 'unreadable.json'], skip: SKIP.noReadError, status: 1,
    stdout: new RegExp(`"checksum": null,\\s+"checksum_error": \\{\\s+"code": "EIO",[^]*"checksum": "${firstSum}"`) },
  // Nothing could be read: the error alone, no summary.
  { args: ['missing.json'], status: 2, stdout: '', stderr: /^dlc-checksum: missing\.json: ENOENT[^\n]*\n$/ },
  { args: ['--check', 'manifest.json'], status: 0, stdout: 'Season Pass: OK\nSoundtrack: OK\n',
    stderr: /2 checked: 2 OK, 0 FAILED, 0 MISSING/ },
  { args: ['--check', 'uppercase.json'], status: 0, stdout: 'Season Pass: OK\n' },
  { args: ['--check', 'tampered.json'], status: 1,
    stdout: `Season Pass: OK\nSoundtrack: FAILED (computed ${secondSum}, expected ${firstSum}; file 'data.bin')\n`,
    stderr: /2 checked: 1 OK, 1 FAILED, 0 MISSING/ },
  // For a support desk: --quiet prints only what is wrong, --status nothing.
  { args: ['--check', '--quiet', 'tampered.json'], status: 1,
    stdout: `Soundtrack: FAILED (computed ${secondSum}, expected ${firstSum}; file 'data.bin')\n`, stderr: /^$/ },
  { args: ['--check', '--quiet', 'manifest.json'], status: 0, stdout: '', stderr: /^$/ },
  { args: ['--check', '--status', 'tampered.json'], status: 1, stdout: '', stderr: /^$/ },
  { args: ['--check', '--status', 'manifest.json'], status: 0, stdout: '', stderr: /^$/ },
  { args: ['--check', '--status', 'dlcs.json'], status: 2, stdout: '', stderr: /dlcs\.json\[0\]: Missing \[checksum:string\]/ },
  { args: ['--status', 'dlcs.json'], status: 2, stdout: '',
    stderr: /^dlc-checksum: the --status option is meaningful only when verifying checksums \(--check\)\nTry/ },
  // The add-on's message kept, what is expected added.
  { args: ['string-flag.json'], status: 2, stdout: '',
    stderr: /string-flag\.json\[0\]: Missing \[affects_checksum:string\] property in DLC object \(it must be a boolean, true or false; not the string "true"\)/ },
  { args: ['--json', 'dlcs.json'], status: 0, stdout: /"checksum"/, stderr: /^dlc-checksum: 2 checksums; 0\.0 MiB of DLC files in/ },
  { args: ['--check', 'dlcs.json'], status: 2, stdout: '', stderr: /dlcs\.json\[0\]: Missing \[checksum:string\]/ },
  // Usage errors: two or three lines, never the whole help.
  { args: [], status: 2, stdout: '', stderr: /^dlc-checksum: no file given\nTry 'dlc-checksum --help' for more information\.\n$/ },
  { args: ['--bogus', 'dlcs.json'], status: 2, stdout: '',
    stderr: /^dlc-checksum: unrecognized option '--bogus'\nTry 'dlc-checksum --help' for more information\.\n$/ },
  { args: ['--chek', 'manifest.json'], status: 2, stdout: '',
    stderr: /^dlc-checksum: unrecognized option '--chek'\nDid you mean '--check'\?\nTry 'dlc-checksum --help'/ },
  { args: ['--allow', 'dlcs.json'], status: 2, stdout: '', stderr: /Did you mean '--allow-missing'\?/ },
  { args: ['--jobs'], status: 2, stdout: '', stderr: /^dlc-checksum: option '--jobs' requires an argument\nTry/ },
  { args: ['--json=yes', 'dlcs.json'], status: 2, stdout: '', stderr: /^dlc-checksum: option '--json' doesn't allow an argument\n/ },
  { args: ['-c', 'manifest.json'], status: 0, stdout: 'Season Pass: OK\nSoundtrack: OK\n' },
  { args: ['--background', '-c', 'manifest.json'], status: 0, stdout: 'Season Pass: OK\nSoundtrack: OK\n' },
  { args: ['--help'], status: 0, stdout: /resolved against the current directory/ },
  { args: ['--version'], status: 0, stdout: `${require('../package.json').version}\n` },
];

// -C DIR: a slip from -c names a manifest, which is no folder; said before
// anything is read.
rows.push(
  { args: ['-C', 'manifest.json'], status: 2, stdout: '',
    stderr: /^dlc-checksum: -C: 'manifest\.json' is no folder \(to check a manifest: -c, --check\)\nTry 'dlc-checksum --help'/ },
  { args: ['-C', 'no-such-folder', 'dlcs.json'], status: 2, stdout: '',
    stderr: /^dlc-checksum: -C: 'no-such-folder' is no folder \(it does not exist\)\n/ },
);

for (const { args, input, status, stdout, stderr, skip } of rows) {
  test(`dlc-checksum ${args.join(' ')}`.trim(), { skip }, () => {
    const child = cli(args, input);
    assert.equal(child.status, status, child.stderr);
    if (stdout instanceof RegExp) assert.match(child.stdout, stdout);
    else assert.equal(child.stdout, stdout);
    if (stderr) assert.match(child.stderr, stderr);
  });
}

test('--json writes a manifest that --check accepts', () => {
  const made = cli(['--json', 'dlcs.json']);
  assert.equal(made.status, 0, made.stderr);
  const manifest = JSON.parse(made.stdout);
  assert.deepEqual(manifest, fixtures['manifest.json']);
  const checked = cli(['--check', '-'], made.stdout);
  assert.equal(checked.status, 0, checked.stderr);
  assert.equal(checked.stdout, 'Season Pass: OK\nSoundtrack: OK\n');
});

// A manifest made from an install where some DLCs could not be hashed
// keeps them, each with why, and never verifies clean: --check and
// verifyAll report each as MISSING or FAILED, also once its file is back.
test('--json loses no DLC: the unhashed ones keep their place and never pass', async () => {
  const made = cli(['--json', 'losing.json']);
  assert.equal(made.status, 2, made.stderr);
  const manifest = JSON.parse(made.stdout);
  assert.equal(manifest.length, 4);
  assert.deepEqual(manifest[0], { ...first, checksum: firstSum });
  assert.equal(manifest[1].checksum, null);
  assert.equal(manifest[1].checksum_error.code, 'ENOENT');
  assert.match(manifest[1].checksum_error.message, /^ENOENT: no such file or directory, open '.*gone\.bin'$/);
  assert.deepEqual(manifest[2].checksum_error, { code: 'ERR_INVALID_DLC', message: 'Missing [vesk_id:string] property in DLC object' });
  assert.equal(manifest[3], 7);
  fs.writeFileSync(path.join(dir, 'lost.json'), made.stdout);
  const checked = cli(['--check', 'lost.json']);
  assert.equal(checked.status, 2, checked.stderr);
  assert.match(checked.stdout, /^Season Pass: OK\nSoundtrack: MISSING \(ENOENT: /);
  assert.match(checked.stderr, /lost\.json\[2\]: Missing \[vesk_id:string\]/);
  assert.match(checked.stderr, /lost\.json\[3\]: Missing \[checksum:string\] property in manifest entry/);
  const { verifyAll } = require('dlc-checksum/promises');
  const [, soundtrack] = await verifyAll(manifest.slice(0, 2).map((entry) => ({ ...entry, absolute_path: entry.absolute_path && path.join(dir, entry.absolute_path) })));
  assert.equal(soundtrack.status, 'missing');
  // The file back: no checksum was recorded, so it still fails.
  fs.writeFileSync(path.join(dir, 'gone.bin'), 'back');
  const back = cli(['--check', 'lost.json']);
  assert.match(back.stdout, /^Season Pass: OK\nSoundtrack: FAILED \(computed [0-9a-f]{32}, none recorded: ENOENT: .*; file 'gone\.bin'\)\n$/);
  const [, returned] = await verifyAll(manifest.slice(0, 2).map((entry) => ({ ...entry, absolute_path: entry.absolute_path && path.join(dir, entry.absolute_path) })));
  assert.equal(returned.status, 'failed');
  assert.equal(returned.error.code, 'ERR_DLC_CHECKSUM_NOT_RECORDED');
  fs.rmSync(path.join(dir, 'gone.bin'));
});

// A platform with neither a prebuild nor a build: the package's JavaScript
// alone, with the repository's dependencies.
test('without a native binary: --help works, a run says in one line how to build one', () => {
  const copy = tempDir();
  for (const name of ['lib', 'bin', 'package.json', 'index.js', 'promises.js']) {
    fs.cpSync(path.join(ROOT, name), path.join(copy, name), { recursive: true });
  }
  fs.cpSync(path.join(ROOT, 'node_modules', 'node-gyp-build'), path.join(copy, 'node_modules', 'node-gyp-build'), { recursive: true });
  const run = (args) => spawnSync(process.execPath, [path.join(copy, 'bin', 'dlc-checksum.js'), ...args], { cwd: dir, encoding: 'utf8' });
  const help = run(['--help']);
  assert.equal(help.status, 0, help.stderr);
  assert.match(help.stdout, /^Usage: dlc-checksum/);
  const hashing = run(['dlcs.json']);
  assert.equal(hashing.status, 4);
  assert.equal(hashing.stdout, '');
  assert.match(hashing.stderr, /^dlc-checksum: no native binary of dlc-checksum for .*: run `npm rebuild dlc-checksum` to build it .*\n$/);
});

test('an unknown DLC_CHECKSUM_KERNEL or DLC_CHECKSUM_SEEK_PENALTY is a warning naming the valid values', () => {
  const load = (variables) =>
    spawnSync(process.execPath, ['-e', "require('dlc-checksum/promises')"], { cwd: ROOT, encoding: 'utf8', env: { ...process.env, ...variables } });
  assert.match(load({ DLC_CHECKSUM_KERNEL: 'AVX2' }).stderr,
    /Warning: DLC_CHECKSUM_KERNEL=AVX2 is not one of auto, scalar, avx2, avx512: it is ignored \(as 'auto'\)/);
  assert.match(load({ DLC_CHECKSUM_SEEK_PENALTY: 'yes' }).stderr, /DLC_CHECKSUM_SEEK_PENALTY=yes is not one of auto, always, never/);
  assert.equal(load({ DLC_CHECKSUM_KERNEL: 'avx2', DLC_CHECKSUM_SEEK_PENALTY: 'never' }).stderr, '');
});

// -C DIR from another working folder: the files given, --cache and the
// absolute_paths in them all resolve against DIR, as git -C reads it.
test('-C DIR: every relative path resolves against DIR', () => {
  const elsewhere = tempDir();
  const run = (args) => spawnSync(process.execPath, [CLI, ...args], { cwd: elsewhere, encoding: 'utf8' });
  const moved = run(['-C', dir, 'dlcs.json']);
  assert.equal(moved.status, 0, moved.stderr);
  assert.equal(moved.stdout, `${firstSum}  Season Pass\n${secondSum}  Soundtrack\n`);
  const checked = run(['--directory', path.relative(elsewhere, dir), '--check', '--cache', 'moved.cache', 'manifest.json']);
  assert.equal(checked.status, 0, checked.stderr);
  assert.equal(checked.stdout, 'Season Pass: OK\nSoundtrack: OK\n');
  assert.equal(fs.existsSync(path.join(elsewhere, 'moved.cache')), false, 'nothing made in the working folder');
});
