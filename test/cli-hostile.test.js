'use strict';

// The command line against hostile manifests, names that try to forge
// output, missing files, and its options. Small fixtures written here.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { spawnSync } = require('node:child_process');
const { ROOT, SKIP, oracle, tempDir } = require('./helpers');

const CLI = path.join(ROOT, 'bin', 'dlc-checksum.js');
const dir = tempDir();
const write = (name, content) => fs.writeFileSync(path.join(dir, name), content);
// A path as the command line prints it (backslashes escaped), as a pattern.
const printed = (text) => text.replaceAll('\\', '\\\\').replace(/[.*+?^${}()|[\]\\]/g, '\\$&');

const ok = { name: 'Fine', vesk_id: 'v', affects_checksum: true };
// What --json writes in the place of an entry refused before it was read.
const refused = (message) => ({ checksum: null, checksum_error: { message } });
const okSum = oracle(ok);
const okLine = `${okSum}  Fine\n`;
const forged = { name: 'A: OK\nB', vesk_id: 'v', affects_checksum: true };
const escapes = { name: 'x\u001b]0;owned\u0007\u001b[2Jy\\z\u009b\u202e', vesk_id: 'v', affects_checksum: true };

write('bom.json', Buffer.concat([Buffer.from([0xef, 0xbb, 0xbf]), Buffer.from(JSON.stringify([ok]))]));
write('latin1.json', Buffer.concat([
  Buffer.from(`[${JSON.stringify(ok)}, {"name": "caf`), Buffer.from([0xe9]), Buffer.from('", "vesk_id": "v", "affects_checksum": true}]'),
]));
write('big-integer.json', `[{"name": "Id", "vesk_id": "v", "affects_checksum": true, "steam_id": 76561197960287930}, ${JSON.stringify(ok)}]`);
write('big-integer-string.json', JSON.stringify([{ ...ok, steam_id: '76561197960287930' }]));
write('deep.json', `[${JSON.stringify(ok)}, {"name": "Deep", "vesk_id": "v", "affects_checksum": true, "extra": ${'['.repeat(100_000)}${']'.repeat(100_000)}}]`);
write('deep-single.json', `{"name": "Deep", "vesk_id": "v", "affects_checksum": true, "x": ${'{"a":'.repeat(70)}1${'}'.repeat(70)}}`);
write('forged.json', JSON.stringify([{ ...forged, checksum: '0'.repeat(32) }]));
write('escapes.json', JSON.stringify([escapes]));
write('present.bin', 'here');
write('missing.json', JSON.stringify([
  { ...ok, name: 'Present', absolute_path: 'present.bin', checksum: oracle({ ...ok, name: 'Present' }, { fileContent: Buffer.from('here') }) },
  { ...ok, name: 'Gone', absolute_path: 'gone.bin', checksum: oracle({ ...ok, name: 'Gone' }) },
  { ...ok, name: 'Folder', absolute_path: '.', checksum: oracle({ ...ok, name: 'Folder' }) },
  { ...ok, name: 'Wrong', checksum: '0'.repeat(32) },
]));
write('slow.bin', Buffer.alloc(16 << 20, 1));
write('not-objects.json', JSON.stringify([ok, null, 5, ok]));
// A value whose toString is not callable cannot be turned into a text.
write('bad-to-string.json', JSON.stringify([
  { ...ok, name: { toString: 'x' } }, { ...ok, steam_id: { toString: 'x' } }, ok,
].map((dlc) => ({ ...dlc, checksum: okSum }))));
write('empty.json', '[]');
write('bad-checksum.json', JSON.stringify([{ ...ok, checksum: 'xyz' }, { ...ok, checksum: okSum }, { ...ok, checksum: 5 }]));
write('gone.json', JSON.stringify([{ ...ok, name: 'Gone', absolute_path: 'gone.bin' }, ok]));
// Escapes that the add-on would read as another text: refused where the
// checksum reads them, kept elsewhere.
write('escaped.json', `[{"name": "A\\ud800", "vesk_id": "v", "affects_checksum": true},
  {"name": "A\\u0000 evil", "vesk_id": "v", "affects_checksum": true},
  {"name": "Fine", "vesk_id": "v", "affects_checksum": true, "dependencies": ["\\udfff"]},
  {"name": "Fine", "vesk_id": "v", "affects_checksum": true, "notes": "\\ud800\\u0000"}]`);
// A bad entry after a DLC with a file must not take that file.
write('neighbour-missing.json', `[{"name": "A", "vesk_id": "v", "affects_checksum": true, "absolute_path": "/nonexistent/f"},
  {"vesk_id": "v", "affects_checksum": true}]`);
write('neighbour-present.json', JSON.stringify([{ ...ok, name: 'Big', absolute_path: 'slow.bin' },
  { vesk_id: 'v', affects_checksum: true }, { vesk_id: 'v', affects_checksum: true }]));
// String() reads the strings of steam_id's and rail_id's arrays.
write('escaped-arrays.json', `[{"name": "A", "vesk_id": "v", "affects_checksum": true, "steam_id": ["A\\u0000 evil"]},
  {"name": "B", "vesk_id": "v", "affects_checksum": true, "rail_id": [["\\ud800"]]},
  {"name": "C", "vesk_id": "v", "affects_checksum": true, "steam_id": [{"x": "\\u0000"}]}]`);
// One DLC object nested 64 levels: --json wraps it in an array.
write('deep64.json', `{"name": "Deep", "vesk_id": "v", "affects_checksum": true, "x": ${'{"a":'.repeat(63)}1${'}'.repeat(63)}}`);
write('exact-2-53.json', `[{"name": "Id", "vesk_id": "v", "affects_checksum": true, "steam_id": 9007199254740992}, ${JSON.stringify(ok)}]`);
write('duplicate-key.json', '[{"name": "A\\u0000", "name": "Fine", "vesk_id": "v", "affects_checksum": true}]');
write('bom-latin1.json', Buffer.concat([Buffer.from([0xef, 0xbb, 0xbf]), Buffer.from('{"name": "caf'), Buffer.from([0xe9]),
  Buffer.from('", "vesk_id": "v", "affects_checksum": true}')]));
const slow = { ...ok, name: 'Slow', absolute_path: 'slow.bin' };
const slowSum = oracle(slow, { fileContent: fs.readFileSync(path.join(dir, 'slow.bin')) });
write('ordered.json', JSON.stringify([slow, ok, { ...ok, name: 'Also' }]));
const orderedOut = `${slowSum}  Slow\n${okLine}${oracle({ ...ok, name: 'Also' })}  Also\n`;

function cli(args, { input, env } = {}) {
  return spawnSync(process.execPath, [CLI, ...args], { cwd: dir, input, env: env ?? process.env, encoding: 'utf8', timeout: 60_000 });
}

const rows = [
  { what: 'a byte-order mark is skipped', args: ['bom.json'], status: 0, stdout: okLine },
  { what: 'a byte-order mark on standard input', args: ['-'], input: fs.readFileSync(path.join(dir, 'bom.json')),
    status: 0, stdout: okLine },
  { what: 'invalid UTF-8 names the DLC; the others still run', args: ['latin1.json'], status: 2, stdout: okLine,
    stderr: /latin1\.json\[1\]: invalid UTF-8 \(byte 0xe9/ },
  { what: 'an integer beyond 2^53 - 1 must be a string', args: ['big-integer.json'], status: 2, stdout: okLine,
    stderr: /big-integer\.json\[0\]: the integer 76561197960287930 is beyond Number\.MAX_SAFE_INTEGER; write it as a string/ },
  // The refused entry keeps its place, with why, but none of its values.
  { what: '--json never rewrites a big integer', args: ['--json', 'big-integer.json'], status: 2,
    stdout: `${JSON.stringify([refused('big-integer.json[0]: the integer 76561197960287930 is beyond Number.MAX_SAFE_INTEGER; write it as a string'),
      { ...ok, checksum: okSum }], null, 2)}\n`, stderr: /big-integer\.json\[0\]/ },
  { what: 'a big integer as a string is fine', args: ['big-integer-string.json'], status: 0,
    stdout: `${oracle({ ...ok, steam_id: '76561197960287930' })}  Fine\n` },
  { what: 'nesting 100,000 deep is refused, in --json too', args: ['--json', 'deep.json'], status: 2,
    stdout: `${JSON.stringify([{ ...ok, checksum: okSum }, refused('deep.json[1]: nested deeper than 64 levels')], null, 2)}\n`,
    stderr: /deep\.json\[1\]: nested deeper than 64 levels/, noStack: true },
  { what: 'nesting in a single DLC object', args: ['deep-single.json'], status: 2, stdout: '',
    stderr: /deep-single\.json: nested deeper than 64 levels/ },
  { what: 'input past the cap ends in an error, not in exhausted memory', args: ['/dev/zero'], skip: SKIP.noPosixFiles,
    status: 2, stdout: '',
    stderr: /\/dev\/zero: larger than 256 MiB/ },
  { what: 'a name cannot forge a result line', args: ['--check', 'forged.json'], status: 1,
    stdout: `A: OK\\nB: FAILED (computed ${oracle(forged)}, expected ${'0'.repeat(32)}; no file)\n` },
  { what: 'escape sequences in names never reach the terminal', args: ['escapes.json'], status: 0,
    stdout: `${oracle(escapes)}  x\\u001b]0;owned\\u0007\\u001b[2Jy\\\\z\\u009b\\u202e\n` },
  { what: '--json escapes what JSON leaves raw', args: ['--json', 'escapes.json'], status: 0,
    stdout: /"name": "x\\u001b\]0;owned\\u0007\\u001b\[2Jy\\\\z\\u009b\\u202e"/ },
  // Paths as printed: backslashes escaped; the folder as resolved ('.' kept on Linux).
  { what: '--check tells MISSING from FAILED, with the path', args: ['--check', 'missing.json'], status: 1,
    stdout: new RegExp(`^Present: OK\nGone: MISSING \\(ENOENT: no such file or directory, open '${printed(path.join(dir, 'gone.bin'))}'\\)\n` +
      `Folder: MISSING \\(EISDIR: is a directory, open '${printed(dir)}(${printed(path.sep)}\\.)?'\\)\n` +
      `Wrong: FAILED \\(computed ${oracle({ ...ok, name: 'Wrong' })}, expected ${'0'.repeat(32)}; no file\\)\n$`),
    stderr: /4 checked: 1 OK, 1 FAILED, 2 MISSING; .* of DLC files in / },
  { what: '--quiet drops the summary', args: ['--quiet', '--check', 'missing.json'], status: 1, stderr: /^$/ },
  { what: 'the default mode sums up on standard error', args: ['ordered.json'], status: 0, stdout: orderedOut,
    stderr: /^dlc-checksum: 3 checksums; 16\.0 MiB of DLC files in [\d.]+ s\n$/ },
  { what: '--jobs 1 keeps input order', args: ['--jobs', '1', 'ordered.json'], status: 0, stdout: orderedOut },
  { what: '--jobs 8 keeps input order', args: ['--jobs=8', 'ordered.json'], status: 0, stdout: orderedOut },
  { what: '--jobs 0 is refused', args: ['--jobs', '0', 'ordered.json'], status: 2, stdout: '', stderr: /--jobs takes a whole number/ },
  { what: '--jobs with a word is refused', args: ['-j', 'many', 'ordered.json'], status: 2, stdout: '', stderr: /--jobs takes/ },
  { what: '--max-open 1 keeps input order', args: ['--max-open', '1', '--jobs', '4', 'ordered.json'], status: 0, stdout: orderedOut },
  { what: '--max-open 0 is refused', args: ['--max-open=0', 'ordered.json'], status: 2, stdout: '', stderr: /--max-open takes a whole number from 1 to 4294967295, not '0'/ },
  { what: '--max-open beyond 32 bits is refused', args: ['--max-open', '4294967296', 'ordered.json'], status: 2, stdout: '', stderr: /--max-open takes/ },
  { what: '--no-progress is accepted', args: ['--no-progress', 'bom.json'], status: 0, stdout: okLine },
  { what: 'entries that are no objects are bad entries; the others are printed', args: ['not-objects.json'],
    status: 2, stdout: okLine + okLine, stderr: /not-objects\.json\[1\]: Expected a DLC Object.*\n.*not-objects\.json\[2\]: Expected/ },
  // Kept as they were: a later --check refuses them.
  { what: 'entries that are no objects, in --json', args: ['--json', 'not-objects.json'], status: 2,
    stdout: `${JSON.stringify([{ ...ok, checksum: okSum }, null, 5, { ...ok, checksum: okSum }], null, 2)}\n`,
    stderr: /not-objects\.json\[1\]: Expected a DLC Object/ },
  ...['', '--json', '--check'].map((mode) => ({
    what: `a toString that is not callable is a bad entry${mode && `, in ${mode}`}`, args: [mode, 'bad-to-string.json'].filter(Boolean),
    status: 2, stdout: mode === '--check' ? 'Fine: OK\n' : undefined,
    // The second message is the engine's own (V8: "Cannot convert object to primitive value").
    stderr: /bad-to-string\.json\[0\]: Missing \[name:string\].*\n.*bad-to-string\.json\[1\]: \w.*\n/,
  })),
  { what: "'-' given twice is refused", args: ['-', '-'], input: JSON.stringify(ok), status: 2, stdout: '',
    stderr: /'-' \(standard input\) can be given only once/ },
  { what: '--check of an empty manifest does not pass', args: ['--check', 'empty.json'], status: 2, stdout: '',
    stderr: /empty\.json: no DLC to check: the manifest is empty/ },
  { what: '--check: a malformed checksum is a bad entry, not FAILED', args: ['--check', 'bad-checksum.json'], status: 2,
    stdout: 'Fine: OK\n', stderr: /bad-checksum\.json\[0\]: invalid checksum 'xyz'.*32 hexadecimal digits.*\n.*bad-checksum\.json\[2\]: Missing \[checksum:string\]/ },
  { what: 'a missing DLC file: no checksum, MISSING on standard error', args: ['gone.json'], status: 1, stdout: okLine,
    stderr: /Gone: MISSING \(ENOENT: no such file or directory, open '.*gone\.bin'\)\n.*1 checksum, 1 MISSING/ },
  { what: 'a missing DLC file in --json: kept, with no checksum and why', args: ['--json', 'gone.json'], status: 1,
    stdout: /^\[\n  \{\n    "name": "Gone",\n.*\n    "absolute_path": "gone\.bin",\n    "checksum": null,\n    "checksum_error": \{\n      "code": "ENOENT",/s,
    stderr: /Gone: MISSING \(ENOENT/ },
  { what: '--allow-missing: the checksum without the file', args: ['--allow-missing', 'gone.json'], status: 0,
    stdout: `${oracle({ ...ok, name: 'Gone' })}  Gone\n${okLine}` },
  { what: 'escaped lone surrogates and U+0000 in fed texts are refused', args: ['escaped.json'], status: 2,
    stdout: okLine,
    stderr: /escaped\.json\[0\]: an escaped lone surrogate \(U\+D800 at offset 12\)\n.*escaped\.json\[1\]: an escaped U\+0000 \(at offset 77\)\n.*escaped\.json\[2\]: an escaped lone surrogate \(U\+DFFF/ },
  { what: 'escapes in texts the checksum does not read are kept', args: ['--json', 'escaped.json'], status: 2,
    stdout: /"notes": "\\ud800\\u0000"/ },
  { what: 'a bad entry is reported as such, not with the previous DLC\'s file', args: ['neighbour-missing.json'], status: 2,
    stdout: '', stderr: /A: MISSING \(ENOENT[^\n]*\n.*neighbour-missing\.json\[1\]: Missing \[name:string\] property in DLC object\n/ },
  { what: 'bad entries do not hash the previous DLC\'s file again', args: ['neighbour-present.json'], status: 2,
    stdout: `${oracle({ ...ok, name: 'Big' }, { fileContent: fs.readFileSync(path.join(dir, 'slow.bin')) })}  Big\n`,
    stderr: /\[1\]: Missing \[name:string\][^\n]*\n.*\[2\]: Missing \[name:string\][^\n]*\n.*1 checksum, 2 errors; 16\.0 MiB of DLC files/ },
  { what: 'escapes in the arrays steam_id and rail_id turn into text', args: ['escaped-arrays.json'], status: 2,
    stdout: `${oracle({ ...ok, name: 'C', steam_id: '[object Object]' })}  C\n`,
    stderr: /escaped-arrays\.json\[0\]: an escaped U\+0000[^\n]*\n.*escaped-arrays\.json\[1\]: an escaped lone surrogate/ },
  { what: 'every integer past 2^53 - 1 is refused, an exact double too', args: ['exact-2-53.json'], status: 2,
    stdout: okLine, stderr: /exact-2-53\.json\[0\]: the integer 9007199254740992 is beyond Number\.MAX_SAFE_INTEGER/ },
  { what: 'a duplicate key keeps its last value, as JSON.parse does', args: ['duplicate-key.json'], status: 0,
    stdout: okLine },
  { what: 'an offset counts the byte-order mark', args: ['bom-latin1.json'], status: 2, stdout: '',
    stderr: /bom-latin1\.json: invalid UTF-8 \(byte 0xe9 at offset 16\)/ },
];

for (const { what, args, input, status, stdout, stderr, noStack, skip } of rows) {
  test(`cli: ${what}`, { skip }, () => {
    const child = cli(args, { input });
    assert.equal(child.status, status, child.stderr);
    if (stdout instanceof RegExp) assert.match(child.stdout, stdout);
    else if (stdout !== undefined) assert.equal(child.stdout, stdout);
    if (stderr) assert.match(child.stderr, stderr);
    assert.doesNotMatch(child.stderr, /\n\s+at /, 'no stack trace');
    if (noStack) assert.doesNotMatch(child.stderr, /RangeError/);
  });
}

test('cli: every manifest --json writes passes --check, a DLC nested 64 levels too', () => {
  const written = cli(['--json', 'deep64.json']);
  assert.equal(written.status, 0, written.stderr);
  write('deep64-manifest.json', written.stdout);
  const checked = cli(['--check', 'deep64-manifest.json']);
  assert.equal(checked.status, 0, checked.stderr);
  assert.equal(checked.stdout, 'Deep: OK\n');
});

// 64 threads of 32 lanes want far more files open than a limit of 256
// descriptors lets the process have: the batch waits for its own, and no
// DLC is hashed without its file.
test('cli: short of descriptors, every checksum is still right', { skip: SKIP.noPosixTools }, () => {
  const folder = path.join(dir, 'many-files');
  fs.mkdirSync(folder);
  const content = (i) => Buffer.alloc(100_000, i % 256);
  const dlcs = Array.from({ length: 1000 }, (_, i) => {
    const file = path.join(folder, `f${i}.bin`);
    fs.writeFileSync(file, content(i));
    return { ...ok, name: `F${i}`, absolute_path: file };
  });
  write('many-files.json', JSON.stringify(dlcs));
  const child = spawnSync('bash', ['-c', 'ulimit -n 256 && exec "$0" "$@"', process.execPath, CLI,
    '--jobs', '64', '--allow-missing', '--json', 'many-files.json'], {
    cwd: dir, encoding: 'utf8', timeout: 120_000, env: { ...process.env, UV_THREADPOOL_SIZE: '65' },
  });
  assert.equal(child.status, 0, child.stderr);
  const written = JSON.parse(child.stdout);
  assert.equal(written.length, dlcs.length);
  written.forEach((entry, i) => {
    assert.equal(entry.checksum, oracle({ ...ok, name: `F${i}` }, { fileContent: content(i) }), entry.name);
  });
});
