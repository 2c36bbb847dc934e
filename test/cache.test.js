'use strict';

// checksumAll's verification cache: it answers unchanged files without
// reading them, and is never stale: every way of changing a file that keeps
// its size and even its modification time is seen, results with and
// without the cache are the same to the letter, and a cache file in any
// state never hurts a batch.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { spawnSync } = require('node:child_process');
const { MINIMAL, SKIP, NOBODY, asAnotherUserSkip, runAs, oracle, tempDir, runFixture } = require('./helpers');
const { checksumAll } = require('dlc-checksum/promises');

const dir = tempDir();
// A file is stored only once its times are two seconds old.
const RACY_WINDOW_MS = 2000;
const aged = () => new Promise((resolve) => setTimeout(resolve, RACY_WINDOW_MS + 100));
// Where the cache can answer at all: a file system whose changes it trusts
// (on Linux ext4, XFS, Btrfs; not tmpfs). Elsewhere the results must still
// be right; that it answers is not asserted.
const TRUSTED_TYPES = [0xef53, 0x58465342, 0x9123683e];
const hitsExpected = process.platform === 'linux' && TRUSTED_TYPES.includes(fs.statfsSync(dir).type);

const show = (result) => (result instanceof Error ? `${result.name}: ${result.message} ${result.code ?? ''}` : result);
const dlcOf = (file, name = path.basename(file)) => ({ ...MINIMAL, name, absolute_path: file });

// checksumAll with and without the cache: the two must agree; returns the
// results and how many the cache answered.
async function bothWays(dlcs, cache, options = {}) {
  let reused = 0;
  const cached = await checksumAll(dlcs, { ...options, cache, onProgress: (p) => (reused = p.reused) });
  const plain = await checksumAll(dlcs, options);
  assert.deepEqual(cached.map(show), plain.map(show), 'with the cache and without');
  return { results: cached, reused };
}

function write(name, content) {
  const file = path.join(dir, name);
  fs.writeFileSync(file, content);
  return file;
}

// Gives `file` the very times of `reference`, to the nanosecond where the
// system keeps them (touch -r), so that only the change time can tell.
function sameTimes(file, reference) {
  if (process.platform === 'win32') {
    const { atime, mtime } = fs.statSync(reference);
    fs.utimesSync(file, atime, mtime);
    return;
  }
  const touched = spawnSync('touch', ['-h', '-r', reference, file], { encoding: 'utf8' });
  assert.equal(touched.status, 0, touched.stderr);
}

// Runs `change` on `file` and puts its times back as they were.
function keepingTimes(file, change) {
  const reference = `${file}.times`;
  fs.writeFileSync(reference, '');
  sameTimes(reference, file);
  change();
  if (fs.existsSync(file)) sameTimes(file, reference);
  fs.unlinkSync(reference);
}

test('an unchanged file is answered from the cache, and counts no bytes', async () => {
  const cache = path.join(dir, 'basic.cache');
  const files = ['a', 'b', 'c'].map((name) => write(`basic-${name}.bin`, Buffer.alloc(100_000, name)));
  await aged();
  const dlcs = [...files.map((file) => dlcOf(file)), MINIMAL];
  const first = await bothWays(dlcs, cache);
  assert.equal(first.reused, 0);
  const reports = [];
  const second = await checksumAll(dlcs, { cache, onProgress: (report) => reports.push(report) });
  assert.deepEqual(second, first.results);
  if (hitsExpected) {
    assert.deepEqual(reports.at(-1), { transferred: 0, total: 0, percent: 100, done: 4, count: 4, reused: 3 });
  }
  // requireFile changes nothing for a file that is there.
  assert.deepEqual(await checksumAll(dlcs, { cache, requireFile: true }), first.results);
});

// An aborted batch saves what it computed before it rejects: the next one
// answers those from the cache. The abort comes with the first result, and
// the first file is small, so that the others are still being read (files
// of one size, read side by side in lanes, would all end together). The
// files are new, so their write-backs are still to be waited for.
test('an aborted batch saves the checksums it made before rejecting', async () => {
  const cache = path.join(dir, 'aborted.cache');
  const files = Array.from({ length: 24 }, (_, i) => write(`aborted-${i}.bin`, Buffer.alloc(i === 0 ? 1 << 20 : 24 << 20, i)));
  await aged();
  const dlcs = files.map((file) => dlcOf(file));
  const controller = new AbortController();
  let doneAtAbort = dlcs.length;
  const running = checksumAll(dlcs, {
    cache,
    signal: controller.signal,
    onResult: () => {
      if (!controller.signal.aborted) {
        doneAtAbort = 1;
        controller.abort();
      }
    },
  });
  await running.catch((error) => assert.equal(error.name, 'AbortError'));
  const { reused } = await bothWays(dlcs, cache);
  if (hitsExpected) assert.ok(reused >= doneAtAbort, `${reused} answered, ${doneAtAbort} done before the abort`);
});

// The command line: --cache in every mode, the count in the summary, a
// damaged cache as one line.
test('the command line answers from --cache in every mode and says how many', async () => {
  const CLI = path.join(__dirname, '..', 'bin', 'dlc-checksum.js');
  const file = write('cli-pack.bin', 'content');
  const manifest = write('cli.json', JSON.stringify([{ ...MINIMAL, absolute_path: file }, MINIMAL]));
  const cache = path.join(dir, 'cli.cache');
  await aged();
  const cli = (...args) => spawnSync(process.execPath, [CLI, ...args], { cwd: dir, encoding: 'utf8' });
  const first = cli('--cache', cache, manifest);
  assert.equal(first.status, 0, first.stderr);
  assert.match(first.stderr, /2 checksums, 0 from the cache;/);
  const second = cli('--cache', cache, manifest);
  assert.equal(second.stdout, first.stdout);
  if (hitsExpected) assert.match(second.stderr, /2 checksums, 1 from the cache;/);
  const written = cli('--cache', cache, '--json', manifest);
  assert.equal(written.status, 0, written.stderr);
  const checked = cli('--cache', cache, '--check', write('cli-manifest.json', written.stdout));
  assert.equal(checked.status, 0, checked.stderr);
  if (hitsExpected) assert.match(checked.stderr, /2 checked: 2 OK, 0 FAILED, 0 MISSING, 1 from the cache;/);
  fs.writeFileSync(cache, fs.readFileSync(cache).subarray(0, 20));
  const damaged = cli('--cache', cache, manifest);
  assert.equal(damaged.status, 0, damaged.stderr);
  assert.equal(damaged.stdout, first.stdout);
  assert.match(damaged.stderr, /^dlc-checksum: The verification cache .* was not used: it is too short to be a verification cache\. Every DLC was hashed\.\n/);
  // A manifest given as the cache by mistake is read, not written over.
  const manifestBytes = fs.readFileSync(written.stdout ? path.join(dir, 'cli-manifest.json') : manifest);
  const mistaken = cli('--cache', path.join(dir, 'cli-manifest.json'), '--check', path.join(dir, 'cli-manifest.json'));
  assert.equal(mistaken.status, 0, mistaken.stderr);
  assert.match(mistaken.stderr, /was not used: it is not a verification cache; it was left as it is\. Every DLC was hashed\.\n/);
  assert.deepEqual(fs.readFileSync(path.join(dir, 'cli-manifest.json')), manifestBytes);
});

// Each row changes a file after the cache stored it, and keeps what a
// careless cache would look at: the size always, the modification time
// where it can.
const hardCases = [
  ['a same-size rewrite with the modification time put back', (file) => {
    keepingTimes(file, () => fs.writeFileSync(file, Buffer.alloc(fs.statSync(file).size, 'z')));
  }],
  ['a replacement by rename with the same size and time', (file) => {
    const other = `${file}.new`;
    fs.writeFileSync(other, Buffer.alloc(fs.statSync(file).size, 'r'));
    sameTimes(other, file);
    fs.renameSync(other, file);
  }],
  ['deleted and made again, same size and time', (file) => {
    keepingTimes(file, () => {
      const { size } = fs.statSync(file);
      fs.unlinkSync(file);
      fs.writeFileSync(file, Buffer.alloc(size, 'd'));
    });
  }],
  ['swapped with another file of the same size and time', (file) => {
    const other = `${file}.twin`;
    sameTimes(other, file);
    fs.renameSync(file, `${file}.swap`);
    fs.renameSync(other, file);
    fs.renameSync(`${file}.swap`, other);
  }],
  ['truncated and extended to the same size', (file) => {
    keepingTimes(file, () => {
      const { size } = fs.statSync(file);
      fs.truncateSync(file, 0);
      fs.truncateSync(file, size);
    });
  }],
  ['written through a hard link', (file) => {
    keepingTimes(file, () => fs.writeFileSync(`${file}.link`, Buffer.alloc(fs.statSync(file).size, 'h')));
  }, { skip: SKIP.noPosixFiles, before: (file) => fs.linkSync(file, `${file}.link`) }],
  ['a symbolic link retargeted', (file) => {
    fs.unlinkSync(file);
    fs.symlinkSync(`${file}.second`, file);
  }, {
    skip: SKIP.noPosixFiles,
    before: (file) => {
      fs.renameSync(file, `${file}.first`);
      fs.writeFileSync(`${file}.second`, Buffer.alloc(fs.statSync(`${file}.first`).size, 's'));
      sameTimes(`${file}.second`, `${file}.first`);
      fs.symlinkSync(`${file}.first`, file);
    },
  }],
];

test('never stale: every change after the cache stored a file is seen', async (t) => {
  const cache = path.join(dir, 'hard.cache');
  const cases = hardCases.filter(([, , { skip } = {}]) => !skip);
  const files = cases.map(([, , { before } = {}], i) => {
    const file = write(`hard-${i}.bin`, Buffer.alloc(64 * 1024 + i, 'a'));
    write(`hard-${i}.bin.twin`, Buffer.alloc(64 * 1024 + i, 't'));
    before?.(file);
    return file;
  });
  const control = write('hard-control.bin', 'unchanged');
  await aged();
  const dlcs = [...files.map((file) => dlcOf(file, 'pack')), dlcOf(control)];
  const stored = (await bothWays(dlcs, cache)).results;
  cases.forEach(([, change], i) => change(files[i]));
  const { results, reused } = await bothWays(dlcs, cache);
  for (const [i, [what]] of cases.entries()) {
    await t.test(what, () => {
      assert.notEqual(results[i], stored[i], 'the content did change');
      assert.equal(results[i], oracle({ ...MINIMAL, name: 'pack' }, { fileContent: fs.readFileSync(files[i]) }));
    });
  }
  if (hitsExpected) assert.equal(reused, 1, 'the unchanged file, alone, from the cache');
  // The DLC's own fields changed, its file not: another head, another key.
  const renamed = await bothWays([{ ...dlcs.at(-1), name: 'renamed' }], cache);
  assert.equal(renamed.reused, 0);
});

// A process that keeps files mapped and stores into them (fixtures/mapper.py),
// or null where there is no python3.
function startMapper() {
  if (SKIP.noPosixTools || spawnSync('python3', ['--version']).status !== 0) return null;
  const child = require('node:child_process').spawn('python3', [path.join(__dirname, 'fixtures', 'mapper.py')], {
    stdio: ['pipe', 'pipe', 'inherit'],
  });
  const answers = [];
  let waiting = null;
  child.stdout.setEncoding('utf8');
  child.stdout.on('data', (text) => {
    for (const line of text.split('\n').filter(Boolean)) answers.push(line);
    if (waiting && answers.length > 0) waiting(answers.shift());
  });
  const send = (line) => new Promise((resolve) => {
    waiting = resolve;
    child.stdin.write(`${line}\n`);
  });
  return { send, stop: () => child.stdin.end() };
}

// Unmounts `at`, lazily when busy (another process of a suite run at once
// may be looking into it, or a failed test's batch may still hold a file
// there): the mount never outlives the test, and a loop device is let go
// once nothing uses it.
function unmount(at) {
  if (spawnSync('umount', [at]).status !== 0) spawnSync('umount', ['--lazy', at]);
}

// Two ext4 volumes that differ only in their UUID, made from `files` and
// mounted in turn on one loop device at `at` (as root); null where that
// cannot be done.
function volumesInTurn(at, files) {
  if (process.platform !== 'linux' || process.getuid?.() !== 0) return null;
  const staged = path.join(dir, 'volume-content');
  fs.mkdirSync(staged, { recursive: true });
  for (const [name, content] of files) fs.writeFileSync(path.join(staged, name), content);
  const images = ['a', 'b'].map((name) => path.join(dir, `volume-${name}.img`));
  fs.writeFileSync(images[0], '');
  fs.truncateSync(images[0], 32 << 20);
  const run = (command, ...args) => spawnSync(command, args, { encoding: 'utf8' }).status === 0;
  if (!run('mkfs.ext4', '-q', '-F', '-d', staged, images[0])) return null;
  fs.copyFileSync(images[0], images[1]);
  if (!run('tune2fs', '-U', 'random', images[1])) return null;
  const attached = spawnSync('losetup', ['--find', '--show', images[0]], { encoding: 'utf8' });
  if (attached.status !== 0) return null;
  const device = attached.stdout.trim();
  fs.mkdirSync(at, { recursive: true });
  if (!run('mount', device, at)) return null;
  let current = 0;
  return {
    swap() {
      current = 1 - current;
      return run('umount', at) && run('losetup', '-d', device) && run('losetup', device, images[current]) &&
        run('mount', device, at);
    },
    end() {
      unmount(at);
      run('losetup', '-d', device);
    },
  };
}

// Random changes, each step compared with and without the cache. Most keep
// the size and the modification time, so that only the change time and the
// file's identity tell; some store through a shared mapping, put a link in
// the file's place, write through a hard link, or (as root) mount another
// volume in the folder's place. Files become storable two seconds after
// their last change: the sequence waits that long now and then, so that the
// cache holds what it may.
test('never stale: random file operations, compared step by step', { timeout: 300_000 }, async (t) => {
  const cache = path.join(dir, 'random.cache');
  let state = 20261215;
  const random = (n) => {
    state = (state + 0x6d2b79f5) >>> 0;
    let r = Math.imul(state ^ (state >>> 15), state | 1);
    r ^= r + Math.imul(r ^ (r >>> 7), r | 61);
    return (((r ^ (r >>> 14)) >>> 0) / 4294967296) * n | 0;
  };
  const SIZE = 5000;
  const names = Array.from({ length: 4 }, (_, i) => `random-${i}.bin`);
  const initial = names.map((name, i) => [name, Buffer.alloc(SIZE, i)]);
  const mountAt = path.join(dir, 'random-volume');
  const volumes = volumesInTurn(mountAt, initial);
  t.after(() => volumes?.end());
  const folder = volumes ? mountAt : dir;
  const files = names.map((name) => path.join(folder, name));
  if (!volumes) initial.forEach(([name, content]) => fs.writeFileSync(path.join(folder, name), content));
  const mapper = startMapper();
  t.after(() => mapper?.stop());
  const fill = () => Buffer.alloc(SIZE, 1 + random(255));
  const whenThere = (file, change) => fs.existsSync(file) && keepingTimes(file, change);
  const posix = !SKIP.noPosixFiles;
  const operations = [
    (file) => whenThere(file, () => fs.writeFileSync(file, fill())),
    (file) => whenThere(file, () => {
      fs.writeFileSync(`${file}.next`, fill());
      fs.renameSync(`${file}.next`, file);
    }),
    (file) => whenThere(file, () => {
      fs.unlinkSync(file);
      fs.writeFileSync(file, fill());
    }),
    (file) => whenThere(file, () => {
      fs.truncateSync(file, random(SIZE));
      fs.truncateSync(file, SIZE);
    }),
    (file) => whenThere(file, () => fs.appendFileSync(file, 'x')),
    (file) => fs.rmSync(file, { force: true }),
    (file) => fs.existsSync(file) || fs.writeFileSync(file, fill()),
    // A store through a mapping the mapper keeps, into the file's first
    // page: the first one into a clean page moves the times, the others
    // not. Thrice as likely as the others: it takes two into one page with
    // a batch between them.
    ...Array(3).fill(async (file) => mapper && (await mapper.send(`store ${file} ${random(4096)} ${1 + random(255)}`))),
    // A link in the file's place, to a file of the same size and times.
    (file) => posix && whenThere(file, () => {
      const other = `${file}.other`;
      fs.writeFileSync(other, fill());
      sameTimes(other, file);
      fs.rmSync(file);
      fs.symlinkSync(path.basename(other), file);
    }),
    // A write through a hard link, the times put back.
    (file) => posix && whenThere(file, () => {
      const link = `${file}.link`;
      fs.rmSync(link, { force: true });
      fs.linkSync(file, link);
      fs.writeFileSync(link, fill());
    }),
    // The other volume in the folder's place (mappings let go first).
    async () => {
      if (!volumes) return;
      if (mapper) await mapper.send('drop');
      assert.ok(volumes.swap(), 'the volumes are swapped');
    },
    // Another user's copy of the cache renamed into its place (as root):
    // not used, and left as it is; the cache put back after the step.
    () => {
      if (!posix || process.getuid?.() !== 0 || !fs.existsSync(cache)) return undefined;
      const planted = `${cache}.planted`;
      fs.copyFileSync(cache, planted);
      fs.chownSync(planted, NOBODY, NOBODY);
      const bytes = fs.readFileSync(planted);
      fs.renameSync(planted, cache);
      return (warnings) => {
        assert.ok(warnings.includes('DLC_CHECKSUM_CACHE_NOT_USED'), 'a planted cache is not used');
        assert.deepEqual(fs.readFileSync(cache), bytes, 'a planted cache is left as it is');
        assert.equal(fs.statSync(cache).uid, NOBODY, 'a planted cache is left as it is');
        fs.chownSync(cache, 0, 0);
      };
    },
    // A lock file others can write (as root, another user's): the cache is
    // not used, and nothing waits for it.
    () => {
      if (!posix) return undefined;
      const lock = `${cache}.lock`;
      fs.rmSync(lock, { force: true });
      fs.writeFileSync(lock, '');
      fs.chmodSync(lock, 0o666);
      if (process.getuid?.() === 0) fs.chownSync(lock, NOBODY, NOBODY);
      return (warnings) => {
        assert.ok(warnings.includes('DLC_CHECKSUM_CACHE_NOT_USED'), 'a foreign lock: the cache is not used');
        assert.ok(!warnings.includes('DLC_CHECKSUM_CACHE_NOT_SAVED'), 'a foreign lock is not waited for');
        fs.rmSync(lock);
      };
    },
    // A batch aborted as its results come in, its save made or not: the
    // steps after it stay right.
    async () => {
      const controller = new AbortController();
      const dlcs = files.map((file) => dlcOf(file));
      const onResult = () => (random(2) === 0 ? controller.abort() : setImmediate(() => controller.abort()));
      await checksumAll(dlcs, { cache, signal: controller.signal, onResult }).catch((error) => {
        assert.equal(error.name, 'AbortError');
      });
    },
  ];
  const warnings = [];
  const onWarning = (warning) => warnings.push(warning.code);
  process.on('warning', onWarning);
  t.after(() => process.off('warning', onWarning));
  let hits = 0;
  for (let step = 0; step < 36; step++) {
    if (step % 3 === 0) await aged();
    const check = await operations[random(operations.length)](files[random(files.length)]);
    const dlcs = files.map((file, i) => ({ ...dlcOf(file), steam_id: random(10) === 0 ? 'other' : String(i) }));
    warnings.length = 0;
    const { reused } = await bothWays(dlcs, cache, { requireFile: random(2) === 1 });
    // Warnings are emitted on the next tick.
    await new Promise((resolve) => setImmediate(resolve));
    if (typeof check === 'function') check(warnings);
    hits += reused;
  }
  if (mapper) await mapper.send('drop');
  if (hitsExpected) assert.ok(hits > 0, 'the sequence reaches the cache');
});

// A file system whose timestamps have whole seconds (ext4 with 128-byte
// inodes): a rewrite within the same second as the write before it keeps
// every time; only the racy window tells. Needs root and a loop device.
test('never stale: a rewrite in the same second on a file system of whole seconds', {
  skip: (process.platform !== 'linux' || process.getuid?.() !== 0) && 'needs Linux, root and a loop device',
}, async (t) => {
  const image = path.join(dir, 'seconds.img');
  const mount = path.join(dir, 'seconds');
  fs.mkdirSync(mount);
  fs.writeFileSync(image, '');
  fs.truncateSync(image, 16 << 20);
  const made = spawnSync('mkfs.ext4', ['-q', '-F', '-I', '128', image], { encoding: 'utf8' });
  const mounted = made.status === 0 && spawnSync('mount', ['-o', 'loop', image, mount], { encoding: 'utf8' });
  if (!mounted || mounted.status !== 0) {
    t.skip(`no loop mount here: ${made.stderr}${mounted?.stderr ?? ''}`);
    return;
  }
  t.after(() => unmount(mount));
  const file = path.join(mount, 'pack.bin');
  const cache = path.join(mount, 'seconds.cache');
  const dlcs = [dlcOf(file)];
  // Written, hashed with the cache and rewritten within one second.
  for (let round = 0; round < 3; round++) {
    fs.writeFileSync(file, `first ${round}`);
    const before = (await bothWays(dlcs, cache)).results[0];
    fs.writeFileSync(file, `again ${round}`);
    const after = (await bothWays(dlcs, cache)).results[0];
    assert.notEqual(after, before);
    assert.equal(after, oracle({ ...MINIMAL, name: 'pack.bin' }, { fileContent: Buffer.from(`again ${round}`) }));
  }
  // Old enough: stored, then answered, then a change is seen.
  await aged();
  await bothWays(dlcs, cache);
  assert.equal((await bothWays(dlcs, cache)).reused, 1);
  fs.writeFileSync(file, 'again 2'.replace('2', '9'));
  assert.equal((await bothWays(dlcs, cache)).results[0],
    oracle({ ...MINIMAL, name: 'pack.bin' }, { fileContent: Buffer.from('again 9') }));
});

// Whatever is at the cache's path, the results are those without a cache,
// the batch resolves, and a damaged cache is reported as a warning.
test('never hurt: a cache file in any state', async (t) => {
  const files = ['x', 'y'].map((name) => write(`hurt-${name}.bin`, Buffer.alloc(70_000, name)));
  await aged();
  const dlcs = files.map((file) => dlcOf(file));
  const good = path.join(dir, 'good.cache');
  await bothWays(dlcs, good);
  const bytes = fs.readFileSync(good);
  const warnings = [];
  const onWarning = (warning) => warnings.push(warning.code);
  process.on('warning', onWarning);
  t.after(() => process.off('warning', onWarning));

  // The cache's own files, damaged: replaced. Files that do not begin with
  // its magic (the header's first 12 bytes; a version and the salt's
  // fingerprint follow) are not its own (an empty file excepted, which any
  // save begins as): left as they are.
  const MAGIC = 12;
  const damaged = [];
  for (const at of [0, 5, 12, 16, 36, 44, 60, bytes.length - 17, bytes.length - 1]) damaged.push([`cut at ${at}`, bytes.subarray(0, at)]);
  for (let at = 0; at < bytes.length; at += 7) {
    const flipped = Buffer.from(bytes);
    flipped[at] ^= 0x10;
    damaged.push([`a bit flipped at ${at}`, flipped]);
  }
  damaged.push(['garbage', Buffer.alloc(4096, 0xa5)]);
  for (const [what, content] of damaged) {
    const cache = path.join(dir, 'damaged.cache');
    fs.writeFileSync(cache, content);
    const ours = content.length === 0 || (content.length >= MAGIC && content.subarray(0, MAGIC).equals(bytes.subarray(0, MAGIC)));
    // Another version's (its version field changed) is replaced quietly.
    const otherVersion = ours && content.length >= MAGIC + 4 && !content.subarray(MAGIC, MAGIC + 4).equals(bytes.subarray(MAGIC, MAGIC + 4));
    warnings.length = 0;
    await bothWays(dlcs, cache);
    const expected = otherVersion ? [] : [ours ? 'DLC_CHECKSUM_CACHE_DAMAGED' : 'DLC_CHECKSUM_CACHE_NOT_USED'];
    assert.deepEqual(warnings, expected, what);
    warnings.length = 0;
    await bothWays(dlcs, cache);
    if (ours) {
      // Saved anew: the next batch finds a good cache.
      assert.deepEqual(warnings, [], `${what}: saved anew`);
    } else {
      assert.deepEqual(warnings, ['DLC_CHECKSUM_CACHE_NOT_USED'], `${what}: left alone`);
      assert.deepEqual(fs.readFileSync(cache), content, `${what}: left alone`);
    }
  }

  const odd = [['a folder', (at) => fs.mkdirSync(at)]];
  if (!SKIP.noPosixFiles) {
    odd.push(
      ['a FIFO', (at) => spawnSync('mkfifo', [at])],
      ['a link to /dev/zero', (at) => fs.symlinkSync('/dev/zero', at)],
      ['a path below a file', null],
    );
  }
  for (const [what, make] of odd) {
    const cache = make ? path.join(dir, `odd-${odd.findIndex(([name]) => name === what)}.cache`) : path.join(files[0], 'below.cache');
    make?.(cache);
    warnings.length = 0;
    await bothWays(dlcs, cache);
    assert.ok(warnings.length > 0, `${what}: a warning`);
  }
});

// Processes killed in the middle of their saves, then four at once sharing
// one cache: every result stays right, the cache stays readable, and no
// temporary file is left to grow.
test('shared by processes, some killed while they save', { timeout: 300_000 }, async () => {
  const folder = path.join(dir, 'shared');
  fs.mkdirSync(folder);
  for (let i = 0; i < 200; i++) fs.writeFileSync(path.join(folder, `f${i}.bin`), Buffer.alloc(2000 + i, i));
  const cache = path.join(dir, 'shared.cache');
  await aged();
  const fixture = path.join(__dirname, 'fixtures', 'cache-sharer.js');
  for (let kill = 0; kill < 6; kill++) {
    const child = spawnSync(process.execPath, [fixture, folder, cache, String(kill), '1000'], {
      encoding: 'utf8',
      timeout: 150 + 97 * kill,
      killSignal: 'SIGKILL',
    });
    assert.equal(child.stderr.includes('wrong'), false, child.stderr);
  }
  const sharers = await Promise.all([0, 1, 2, 3].map((id) => new Promise((resolve) => {
    const child = require('node:child_process').spawn(process.execPath, [fixture, folder, cache, String(100 + id), '8']);
    let output = '';
    child.stdout.on('data', (data) => (output += data));
    child.stderr.on('data', (data) => (output += data));
    child.on('close', (status) => resolve({ status, output }));
  })));
  for (const { status, output } of sharers) {
    assert.equal(status, 0, output);
    // Sharing in normal use: each waits for the others' saves, in silence.
    assert.doesNotMatch(output, /NOT SAVED|wrong|DAMAGED/);
  }
  assert.deepEqual(fs.readdirSync(dir).filter((name) => name.startsWith('shared.cache.tmp-')), []);
  const last = runFixture('cache-sharer.js', { args: [folder, cache, '200', '1'] });
  assert.equal(last.status, 0, last.stderr);
  assert.doesNotMatch(last.stderr, /DAMAGED/);
});

// A batch gives its cache's entries back when it settles: one-DLC batches
// against a cache of 200,000 entries, the garbage collector left alone,
// keep resident memory flat, where each held its table until its handle was
// collected (about the cache's size again every round).
test('a batch frees its cache when it settles, not when its handle is collected', { skip: SKIP.noMemoryFigures, timeout: 300_000 }, () => {
  const folder = fs.mkdtempSync(path.join(dir, 'memory-'));
  const child = runFixture('cache-memory.js', { args: [folder, '200000', '12'], timeout: 240_000 });
  assert.equal(child.status, 0, child.stderr);
  const { cacheBytes, growth } = JSON.parse(child.stdout);
  assert.ok(growth < 3 * cacheBytes, `resident memory grew by ${growth} bytes over 10 rounds, the cache is ${cacheBytes}`);
});

// A folder another user can enter: the test's own is private.
function openFolder() {
  const folder = fs.mkdtempSync(path.join(require('node:os').tmpdir(), 'dlc-checksum-shared-'));
  process.on('exit', () => fs.rmSync(folder, { recursive: true, force: true }));
  fs.chmodSync(folder, 0o755);
  return folder;
}

// Run as another user (or as root without its power over permissions):
// checksumAll with the cache and without, and the warnings of each.
const otherRun = (dlcs, cache, options) => `
  const { checksumAll } = require('dlc-checksum/promises');
  const warnings = [];
  process.on('warning', (warning) => warnings.push(warning.code));
  const show = (r) => (r instanceof Error ? r.code : r);
  (async () => {
    let reused = 0;
    const dlcs = ${JSON.stringify(dlcs)};
    const options = ${JSON.stringify(options)};
    const cached = await checksumAll(dlcs, { ...options, cache: ${JSON.stringify(cache)}, onProgress: (p) => (reused = p.reused) });
    const plain = await checksumAll(dlcs, options);
    console.log(JSON.stringify({ cached: cached.map(show), plain: plain.map(show), reused, warnings }));
  })();`;

// A file the process may look at but not read is no checksum without the
// cache (EACCES), so none with it either: root stores it, root without its
// power over permissions may not read it.
test('the cache answers only for a file the process may read', { skip: asAnotherUserSkip }, async () => {
  const folder = openFolder();
  const secret = path.join(folder, 'secret.bin');
  fs.writeFileSync(secret, 'root only');
  fs.chmodSync(secret, 0o000);
  const cache = path.join(folder, 'read.cache');
  await aged();
  const dlcs = [dlcOf(secret)];
  const stored = await bothWays(dlcs, cache, { requireFile: true });
  assert.equal(typeof stored.results[0], 'string', 'root reads it');
  const child = runAs(otherRun(dlcs, cache, { requireFile: true }), { root: true });
  assert.equal(child.status, 0, child.stderr);
  const { cached, plain } = JSON.parse(child.stdout);
  assert.deepEqual(plain, ['EACCES']);
  assert.deepEqual(cached, plain);
});

// Root's run in a user's folder neither trusts nor writes a cache there
// (the user could forge its entries): it says so and leaves nothing behind,
// and the user's own runs read, answer and save without a word.
test('root makes nothing in a user\'s folder; the user\'s runs are clean', { skip: asAnotherUserSkip }, async () => {
  const folder = openFolder();
  fs.chownSync(folder, NOBODY, NOBODY);
  const files = ['one', 'two'].map((name) => {
    const file = path.join(folder, `${name}.bin`);
    fs.writeFileSync(file, name);
    return file;
  });
  const cache = path.join(folder, 'user.cache');
  await aged();
  const warnings = [];
  const onWarning = (warning) => warnings.push(warning.message);
  process.on('warning', onWarning);
  await bothWays([dlcOf(files[0])], cache);
  process.off('warning', onWarning);
  assert.match(warnings.join('\n'), /its folder belongs to another user; it was left as it is/);
  assert.deepEqual(fs.readdirSync(folder).sort(), ['one.bin', 'two.bin']);
  const dlcs = files.map((file) => dlcOf(file));
  for (const [round, expected] of [[1, 0], [2, 2]]) {
    const child = runAs(otherRun(dlcs, cache, {}));
    assert.equal(child.status, 0, child.stderr);
    const { cached, plain, reused, warnings: theirs } = JSON.parse(child.stdout);
    assert.deepEqual(cached, plain, `round ${round}`);
    assert.deepEqual(theirs, [], `round ${round}`);
    assert.equal(reused, expected, `round ${round}`);
  }
});

// Another process holding the cache's lock: the save waits from timers, not
// on a pool thread, so that with a pool of one thread a stat issued after
// the first try runs before the batch settles (it once waited a second
// behind the save, which then gave up in silence); and once the lock is
// free, the save takes.
test('a busy lock is waited for from timers, and the save then takes', { skip: SKIP.noPosixTools }, () => {
  if (spawnSync('flock', ['--version']).status !== 0) return;
  const folder = fs.mkdtempSync(path.join(dir, 'busy-'));
  const child = runFixture('cache-busy-lock.js', { args: [folder], env: { UV_THREADPOOL_SIZE: '1' } });
  assert.equal(child.status, 0, child.stderr);
  const { order, warnings, reused } = JSON.parse(child.stdout);
  assert.deepEqual(order, ['stat', 'settled']);
  assert.deepEqual(warnings, []);
  assert.equal(reused, 1, 'saved once the lock was free');
});

// An abort while the save waits for another process's lock ends the wait
// at once: the batch rejects with AbortError, and the warning says the
// save was not made because of it. The holder never lets go here, so a
// save that kept waiting would resolve after its whole patience, saying
// only that the lock was held.
test('an abort ends a save\'s wait for a busy lock', { skip: SKIP.noPosixTools }, async (t) => {
  if (spawnSync('flock', ['--version']).status !== 0) return;
  const folder = fs.mkdtempSync(path.join(dir, 'abort-save-'));
  const file = path.join(folder, 'pack.bin');
  fs.writeFileSync(file, 'content');
  const cache = path.join(folder, 'busy.cache');
  await aged();
  const holder = require('node:child_process').spawn('flock', [`${cache}.lock`, '-c', 'echo held; read line'], { stdio: ['pipe', 'pipe', 'inherit'] });
  t.after(() => holder.stdin.end('go\n'));
  await new Promise((resolve) => holder.stdout.once('data', resolve));
  const warnings = [];
  const onWarning = (warning) => warnings.push(`${warning.code} ${warning.message}`);
  process.on('warning', onWarning);
  t.after(() => process.off('warning', onWarning));
  const controller = new AbortController();
  await assert.rejects(
    checksumAll([dlcOf(file)], { cache, signal: controller.signal, onResult: () => setImmediate(() => controller.abort()) }),
    { name: 'AbortError' },
  );
  await new Promise((resolve) => setImmediate(resolve));
  assert.deepEqual(warnings, [
    `DLC_CHECKSUM_CACHE_NOT_SAVED The verification cache ${cache} could not be saved: the batch was aborted while another process held its lock.`,
  ]);
});
