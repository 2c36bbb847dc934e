'use strict';

// The command line's scanner on its own: which escapes, numbers and depths
// it refuses and where, duplicate keys as JSON.parse reads them, offsets
// from the file's first byte, short messages, and time linear in the input.
const test = require('node:test');
const assert = require('node:assert/strict');
const { scanManifest } = require('../lib/cli/scan.js');
const { SKIP, runFixture } = require('./helpers');

const DLC = '"name": "n", "vesk_id": "v", "affects_checksum": true';
const nested = (levels, inner = '1') => `${'{"a": '.repeat(levels - 1)}${inner}${'}'.repeat(levels - 1)}`;

// Each row: the document, and the problem of each DLC (or null) when it is
// an array, or the document's problem (or null) when it is one DLC object.
const rows = [
  // String() joins an array's strings at any depth into steam_id's and
  // rail_id's text: an escape there collides like one in a plain string.
  ['steam_id: an escaped U+0000 in an array', `[{${DLC}, "steam_id": ["A\\u0000 evil"]}]`, [/escaped U\+0000/]],
  ['rail_id: a lone surrogate in an array', `[{${DLC}, "rail_id": ["\\ud800"]}]`, [/lone surrogate \(U\+D800/]],
  ['steam_id: an array within an array', `[{${DLC}, "steam_id": [1, ["x", "\\u0000"]]}]`, [/escaped U\+0000/]],
  ['steam_id: an object within an array reads as [object Object]', `[{${DLC}, "steam_id": [{"a": "\\u0000"}]}]`, [null]],
  ['dependencies: an array element is skipped, its strings too', `[{${DLC}, "dependencies": [["\\ud800"]]}]`, [null]],
  ['dependencies: a direct element is read', `[{${DLC}, "dependencies": ["\\ud800"]}]`, [/lone surrogate/]],
  ['a property the checksum does not read', `[{${DLC}, "notes": ["\\u0000", "\\ud800"]}]`, [null]],
  // JSON.parse keeps the last value of a key: what it drops cannot collide.
  ['a duplicate key replaces an escape', `[{${DLC}, "path": "\\u0000", "path": "p"}]`, [null]],
  ['a duplicate key replaces an array with an escape', `[{${DLC}, "steam_id": ["\\ud800"], "steam_id": 1}]`, [null]],
  ['a duplicate key written with an escape', `[{${DLC}, "path": "\\u0000", "p\\u0061th": "p"}]`, [null]],
  ['the last value is the one read', `[{${DLC}, "path": "p", "path": "\\u0000"}]`, [/escaped U\+0000/]],
  ['a duplicate key replaces a rounded number', `[{${DLC}, "steam_id": 9007199254740993, "steam_id": 1}]`, [null]],
  // At any depth, as JSON.parse reads an object within the DLC.
  ['a nested duplicate key replaces a number', `[{${DLC}, "extra": {"k": 9007199254740993, "k": 1}}]`, [null]],
  ['a duplicate key in an object in an array', `[{${DLC}, "steam_id": [{"x": 1e400, "x": 0}]}]`, [null]],
  ['an outer duplicate key replaces what is nested in it', `[{${DLC}, "extra": {"a": {"k": 1e400}}, "extra": 1}]`, [null]],
  ['a nested duplicate in the document object', `{${DLC}, "extra": {"k": 1e400, "k": 1}}`, null],
  ['the last nested value is the one read', `[{${DLC}, "extra": {"k": 1, "k": 1e400}}]`, [/beyond|cannot be held/]],
  ['the same key in a sibling object replaces nothing', `[{${DLC}, "a": {"k": 1e400}, "b": {"k": 1}}]`, [/beyond|cannot be held/]],
  ['a duplicate key in the next DLC replaces nothing here', `[{${DLC}, "path": "\\u0000"}, {${DLC}, "path": "p"}]`,
    [/escaped U\+0000/, null]],
  // Integers past 2^53 - 1 are refused, also where the double is exact.
  ['2^53 as an integer', `[{${DLC}, "steam_id": 9007199254740992}]`, [/the integer 9007199254740992 is beyond/]],
  ['2^53 written with an exponent', `[{${DLC}, "steam_id": 9.007199254740992e15}]`, [/the number 9\.007199254740992e15 is beyond/]],
  ['2^53 - 1 is fine', `[{${DLC}, "steam_id": 9007199254740991}]`, [null]],
  ['1e400 becomes Infinity', `[{${DLC}, "x": 1e400}]`, [/beyond|cannot be held/]],
  ['1e-400 becomes 0', `[{${DLC}, "x": 1e-400}]`, [/cannot be held exactly/]],
  ['1.50 is 1.5 exactly', `[{${DLC}, "x": 1.50, "y": 15e-1, "z": -0}]`, [null]],
  // Depth counts within the DLC, whether it is the document or an element.
  ['a DLC object 64 levels deep, alone', `{${DLC}, "x": ${nested(64)}}`, null],
  ['the same in an array, as --json writes it', `[{${DLC}, "x": ${nested(64)}}]`, [null]],
  ['65 levels, alone', `{${DLC}, "x": ${nested(65)}}`, /nested deeper than 64 levels/],
  ['65 levels in an array', `[{${DLC}, "x": ${nested(65)}}]`, [/nested deeper than 64 levels/]],
];

for (const [what, text, expected] of rows) {
  test(`scanner: ${what}`, () => {
    // Sanity: every row is JSON.
    JSON.parse(text);
    const { elementProblems, documentProblem } = scanManifest(Buffer.from(text));
    if (!Array.isArray(expected)) {
      if (expected === null) assert.equal(documentProblem, undefined);
      else assert.match(documentProblem ?? '', expected);
      return;
    }
    expected.forEach((problem, i) => {
      if (problem === null) assert.equal(elementProblems.get(i), undefined, `element ${i}`);
      else assert.match(elementProblems.get(i) ?? '', problem, `element ${i}`);
    });
  });
}

test('scanner: offsets count from the first byte of the file, a byte-order mark included', () => {
  const bom = Buffer.from([0xef, 0xbb, 0xbf]);
  const bytes = Buffer.concat([bom, Buffer.from('[{"name": "caf'), Buffer.from([0xe9]), Buffer.from('", "path": "\\u0000"}]')]);
  const { elementProblems } = scanManifest(bytes, 3);
  assert.equal(elementProblems.get(0), `invalid UTF-8 (byte 0xe9 at offset ${bytes.indexOf(0xe9)})`);
  const escape = Buffer.concat([bom, Buffer.from(`[{${DLC}, "path": "\\u0000"}]`)]);
  assert.match(scanManifest(escape, 3).elementProblems.get(0), new RegExp(`at offset ${escape.indexOf('\\u0000')}\\)`));
});

test('scanner: a long literal is cut in its message', () => {
  const digits = '7'.repeat(160_000);
  const { elementProblems } = scanManifest(Buffer.from(`[{${DLC}, "steam_id": ${digits}}]`));
  const message = elementProblems.get(0);
  assert.match(message, /^the integer 7{20}…7{10} \(160000 characters\) is beyond Number\.MAX_SAFE_INTEGER/);
  assert.ok(message.length < 200, message);
});

// Time grows with the input, not with its square: inputs 8 times larger
// take about 8 times longer (64 times for a quadratic step). The best of a
// few runs of CPU time, as a ratio with a wide margin (garbage collection
// alone was seen to make it 14), so that a busy machine cannot tip it. In a
// child process: a quadratic step, such as a backtracking regular
// expression over the digits, takes far longer there, and the timeout ends
// it.
const LINEAR_AT_MOST = 64;
test('scanner: time linear in the input, for every kind of token', { skip: SKIP.noTimingUnderEmulation }, () => {
  const child = runFixture('scan-timing.js', { args: [String(LINEAR_AT_MOST)], timeout: 180_000 });
  assert.equal(child.signal, null, 'the scan took minutes: a step is not linear');
  assert.equal(child.status, 0, child.stderr);
  for (const [what, ratio] of Object.entries(JSON.parse(child.stdout))) {
    // Linear: about 16; quadratic: about 256. The garbage collector's own
    // threads count in the CPU time, so a loaded machine adds to it.
    assert.ok(ratio < LINEAR_AT_MOST, `${what}: 16 times the input took ${ratio.toFixed(1)} times as long`);
  }
});
