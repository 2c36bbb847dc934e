'use strict';

// createChecksum(): bytes given in memory, in any chunking and by any route
// (update with views or encoded strings, a pipeline), give the checksum
// that checksum() gives for a file holding those bytes; its bad input and
// calls out of turn throw, with codes.
const test = require('node:test');
const assert = require('node:assert/strict');
const crypto = require('node:crypto');
const fs = require('node:fs');
const path = require('node:path');
const { Readable, Writable } = require('node:stream');
const { pipeline } = require('node:stream/promises');
const { spawnSync } = require('node:child_process');
const { MINIMAL, SKIP, tempDir, seededRandom } = require('./helpers');
const { checksum, createChecksum } = require('dlc-checksum/promises');

const dir = tempDir();

const TEXTS = ['', 'a', 'Season Pass', 'é☃ 😀', 'x\0y', '0'];
function randomDlc(rng, file) {
  const list = () => Array.from({ length: rng.int(3) }, () => rng.pick(TEXTS));
  return {
    name: rng.pick(TEXTS),
    path: rng.pick(TEXTS),
    absolute_path: file,
    steam_id: rng.pick([undefined, '', 7, 'steam']),
    vesk_id: rng.pick(TEXTS),
    rail_id: rng.pick([undefined, '', 'rail']),
    affects_checksum: rng.pick([true, false]),
    dependencies: list(),
    replace_targets: list(),
  };
}

// Chunk sizes that matter to a 64-byte block: none, one byte, a block's
// edges, and long runs.
const SIZES = [0, 1, 1, 2, 63, 64, 65, 127, 1000, 4096, 65536 + 3];
function chunksOf(rng, content) {
  const chunks = [];
  for (let at = 0; at < content.length || rng.int(4) === 0; ) {
    const size = Math.min(rng.pick(SIZES), content.length - at);
    chunks.push(content.subarray(at, at + size));
    at += size;
    if (at >= content.length && chunks.length > 0 && rng.int(2) === 0) break;
  }
  return chunks;
}

// Each chunk as one of the kinds update() takes.
const ENCODINGS = ['hex', 'base64', 'latin1', 'binary', 'base64url'];
function feedChunk(rng, hash, chunk) {
  switch (rng.int(5)) {
    case 0:
      return hash.update(chunk);
    case 1: {
      const words = new Uint16Array(Math.ceil(chunk.length / 2) + 1);
      const view = new Uint8Array(words.buffer, 1, chunk.length);
      view.set(chunk);
      return hash.update(view);
    }
    case 2: {
      const bytes = new ArrayBuffer(chunk.length + 5);
      new Uint8Array(bytes, 3, chunk.length).set(chunk);
      return hash.update(new DataView(bytes, 3, chunk.length));
    }
    case 3: {
      const encoding = rng.pick(ENCODINGS);
      return hash.update(chunk.toString(encoding), encoding);
    }
    default:
      return hash.update(new Float64Array(0)).update(chunk);
  }
}

test('update() in any chunking, with views and encoded strings, gives what checksum() gives of the file', async () => {
  const rng = seededRandom(20261216);
  for (let round = 0; round < 60; round++) {
    const content = crypto.randomBytes(rng.pick([0, 1, 55, 56, 64, 200, 70_000]));
    const file = path.join(dir, `round-${round}.bin`);
    fs.writeFileSync(file, content);
    const dlc = randomDlc(rng, file);
    const hash = createChecksum(dlc);
    for (const chunk of chunksOf(rng, content)) assert.equal(feedChunk(rng, hash, chunk), hash, 'update() returns the object');
    assert.equal(hash.digest(), await checksum(dlc), `round ${round}: ${content.length} bytes`);
  }
});

test('UTF-8 is the default encoding of a string, and utf16le is taken as named', async () => {
  const text = 'Día ☃ 😀';
  for (const [encoding, bytes] of [[undefined, Buffer.from(text, 'utf8')], ['utf16le', Buffer.from(text, 'utf16le')]]) {
    const file = path.join(dir, `text-${encoding}.bin`);
    fs.writeFileSync(file, bytes);
    const dlc = { ...MINIMAL, absolute_path: file };
    assert.equal(createChecksum(dlc).update(text, encoding).digest(), await checksum(dlc));
  }
});

test('a pipeline writes the bytes through unchanged and leaves the checksum to digest()', async () => {
  const rng = seededRandom(7);
  for (let round = 0; round < 10; round++) {
    const content = crypto.randomBytes(rng.int(300_000));
    const file = path.join(dir, `piped-${round}.bin`);
    fs.writeFileSync(file, content);
    const dlc = randomDlc(rng, file);
    const hash = createChecksum(dlc);
    const through = [];
    const sink = new Writable({
      write(chunk, _, done) {
        through.push(chunk);
        done();
      },
    });
    await pipeline(Readable.from(chunksOf(rng, content)), hash, sink);
    assert.deepEqual(Buffer.concat(through), content);
    assert.equal(hash.digest(), await checksum(dlc));
  }
});

test('no bytes give the checksum of an empty file; a DLC without a file takes none', async () => {
  const empty = path.join(dir, 'empty.bin');
  fs.writeFileSync(empty, '');
  assert.equal(createChecksum({ ...MINIMAL, absolute_path: empty }).digest(), await checksum({ ...MINIMAL, absolute_path: empty }));

  const fileless = createChecksum(MINIMAL);
  fileless.update('').update(Buffer.alloc(0)).update(new DataView(new ArrayBuffer(4), 4));
  for (const data of ['x', Buffer.alloc(1), new Uint32Array(1), new DataView(new ArrayBuffer(2), 1)]) {
    assert.throws(() => fileless.update(data), { code: 'ERR_DLC_CHECKSUM_NO_FILE' });
  }
  assert.equal(fileless.digest(), await checksum(MINIMAL));
  // Nor through the stream: the pipeline fails with that error.
  await assert.rejects(pipeline(Readable.from([Buffer.from('x')]), createChecksum(MINIMAL), new Writable({ write: (c, e, done) => done() })), {
    code: 'ERR_DLC_CHECKSUM_NO_FILE',
  });
});

test('after digest() every update() and digest() throws, and the stream fails', async () => {
  const hash = createChecksum({ ...MINIMAL, absolute_path: '/x' });
  hash.digest();
  assert.throws(() => hash.digest(), { code: 'ERR_DLC_CHECKSUM_DIGESTED' });
  assert.throws(() => hash.update(''), { code: 'ERR_DLC_CHECKSUM_DIGESTED' });
  assert.throws(() => hash.update(Buffer.from('x')), { code: 'ERR_DLC_CHECKSUM_DIGESTED' });
  await assert.rejects(pipeline(Readable.from([Buffer.from('x')]), hash, new Writable({ write: (c, e, done) => done() })), {
    code: 'ERR_DLC_CHECKSUM_DIGESTED',
  });
});

// Bad input throws at the call, where checksum() rejects.
const invalidCalls = [
  ['no DLC object', () => createChecksum(), { name: 'TypeError', code: 'ERR_INVALID_DLC' }],
  ['a DLC without name', () => createChecksum({ vesk_id: 'v', affects_checksum: true }), { code: 'ERR_INVALID_DLC' }],
  ['U+0000 in absolute_path', () => createChecksum({ ...MINIMAL, absolute_path: '/a\0b' }), { code: 'ERR_INVALID_DLC' }],
  ['options of another type', () => createChecksum(MINIMAL, 'strict'), { code: 'ERR_INVALID_ARG_TYPE' }],
  ['strict not a boolean', () => createChecksum(MINIMAL, { strict: 1 }), { code: 'ERR_INVALID_ARG_TYPE' }],
  ['an unknown key under strict', () => createChecksum({ ...MINIMAL, absolute_pth: 'x' }, { strict: true }), { code: 'ERR_INVALID_DLC' }],
  ['update() with a number', () => createChecksum(MINIMAL).update(5), { code: 'ERR_INVALID_ARG_TYPE' }],
  ['update() with an ArrayBuffer', () => createChecksum(MINIMAL).update(new ArrayBuffer(1)), { code: 'ERR_INVALID_ARG_TYPE' }],
  ['update() with an unknown encoding', () => createChecksum(MINIMAL).update('x', 'klingon'), { code: 'ERR_UNKNOWN_ENCODING' }],
];
for (const [what, call, expected] of invalidCalls) {
  test(`createChecksum throws at the call: ${what}`, () => {
    assert.throws(call, expected);
  });
}

test('a near miss among its options is warned of', async () => {
  const warnings = [];
  const listener = (warning) => warnings.push(`${warning.code}: ${warning.message}`);
  process.on('warning', listener);
  try {
    createChecksum(MINIMAL, { stritc: true }).digest();
    await new Promise((resolve) => setImmediate(resolve));
  } finally {
    process.off('warning', listener);
  }
  assert.deepEqual(warnings, [
    "DLC_CHECKSUM_UNKNOWN_OPTION: The option 'stritc' is no option of dlc-checksum and is ignored: did you mean 'strict'?",
  ]);
});

// A FIFO with no writer blocks whoever opens it: the call returns, so the
// path was not opened.
test('absolute_path is never opened', { skip: SKIP.noPosixFiles }, async () => {
  const fifo = path.join(dir, 'fifo');
  assert.equal(spawnSync('mkfifo', [fifo]).status, 0);
  const hash = createChecksum({ ...MINIMAL, absolute_path: fifo });
  const empty = path.join(dir, 'fifo-empty.bin');
  fs.writeFileSync(empty, '');
  assert.equal(hash.digest(), await checksum({ ...MINIMAL, absolute_path: empty }));
});
