'use strict';

// The differential fuzzer: random and hostile DLC objects through the three
// ways of reading them, which must agree to the letter, and random JSON
// manifests through the command line, which must agree with JSON.parse and
// checksum().
//
//  - API rounds: the same DLCs (built afresh from one description for each
//    run, with getters, proxies, lists that change while read, getters that
//    change the current directory or replace built-ins) through checksum(),
//    DLCChecksum and checksumAll, with and without requireFile. Results,
//    error classes, messages, codes, paths and the log of every property
//    read must be the same; checksumAll stops at the first DLC that fails
//    to read, with that DLC's error.
//  - Descriptor rounds (POSIX): checksumAll, verifyAll and the command line
//    in a process short of descriptors, on files whose sizes make the plan
//    run one alone or not: each settles, and no DLC is hashed without its
//    file.
//  - Manifest rounds: JSON documents whose every value the generator knows
//    (escapes where the checksum reads them, numbers a double cannot hold,
//    duplicate keys, nesting, invalid UTF-8, a byte-order mark). The command
//    line's --json must refuse exactly the entries that would collide or
//    change, give every other one checksum(JSON.parse(entry)), and what it
//    writes must pass --check.
//
//   node test/fuzz/differential.js [--seed N] [--rounds N] [--seconds N] [--kernel K]
// Runs under the kernel DLC_CHECKSUM_KERNEL names. Prints a JSON summary;
// exits 1 when anything differs (the first differences are printed). With
// --kernel, a CPU that cannot run K (the library fell back to another)
// runs no round: the summary says which kernel it has, and "ran": false.
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { spawnSync } = require('node:child_process');
const { parseArgs } = require('node:util');
const { DLCChecksum } = require('../..');
const { checksum, checksumAll, getKernel } = require('../../promises');
const { FileError } = require('../../lib/errors.js');
const { CHILD_TIMEOUT_MS, seededRandom } = require('../helpers.js');

const ROOT = path.resolve(__dirname, '..', '..');
const CLI = path.join(ROOT, 'bin', 'dlc-checksum.js');
const LINUX = process.platform === 'linux';
const WINDOWS = process.platform === 'win32';

const { values: options } = parseArgs({
  options: {
    seed: { type: 'string', default: '1' },
    rounds: { type: 'string', default: '100' },
    seconds: { type: 'string' },
    kernel: { type: 'string' },
  },
});
if (options.kernel !== undefined && getKernel() !== options.kernel) {
  process.stdout.write(`${JSON.stringify({ kernel: getKernel(), ran: false })}\n`);
  process.exit(0);
}

// ---- The files DLCs name -------------------------------------------------

const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'dlc-fuzz-'));
process.on('exit', () => fs.rmSync(dir, { recursive: true, force: true }));
const startedIn = process.cwd();
const folders = ['first', 'second'].map((name) => {
  const folder = path.join(dir, name);
  fs.mkdirSync(folder);
  fs.writeFileSync(path.join(folder, 'same.bin'), `${name} contents`);
  return folder;
});
function file(name, content) {
  const at = path.join(dir, name);
  fs.writeFileSync(at, content);
  return at;
}
const FILES = [
  file('small.bin', 'small'),
  file('empty.bin', ''),
  file('chunks.bin', Buffer.alloc(2 * 65536, 7)),
  file('odd.bin', Buffer.alloc(300_001, 9)),
  path.join(dir, 'missing.bin'),
  dir,
  `${dir}${path.sep}`,
  path.join(dir, 'small.bin', 'below'),
  'same.bin', // relative: resolved against the current directory of the moment
  '',
];
if (!WINDOWS) {
  spawnSync('mkfifo', [path.join(dir, 'fifo')]);
  FILES.push(path.join(dir, 'fifo'), '/dev/zero');
}
if (LINUX) FILES.push('/sys/devices/system/cpu/online', '/proc/self/mem');

// ---- DLC descriptions, built afresh for each run -------------------------

const TEXTS = ['', 'a', 'Season Pass', 'x\0y', '\0', 'a\ud800', '\udc00b', '\ud83d', '\ude00', 'é☃ 😀', 'n'.repeat(70_000), '0', 'undefined'];
const KEYS = ['name', 'path', 'absolute_path', 'steam_id', 'vesk_id', 'rail_id', 'affects_checksum', 'dependencies', 'replace_targets'];
const OWN_MESSAGE = /^(Expected |Missing \[|Invalid \[absolute_path)/;

function valueDescription(rng, key, depth = 0) {
  const roll = rng.next();
  if (key === 'absolute_path' && roll < 0.6) return { kind: 'file', file: rng.pick(FILES) };
  if ((key === 'dependencies' || key === 'replace_targets') && roll < 0.6) return listDescription(rng, depth);
  if (key === 'affects_checksum' && roll < 0.8) return { kind: 'value', value: rng.chance(0.5) };
  if ((key === 'name' || key === 'vesk_id') && roll < 0.8) return { kind: 'value', value: rng.pick(TEXTS) };
  const kinds = ['text', 'text', 'number', 'null', 'undefined', 'bool', 'toString', 'array', 'stringObject', 'object'];
  if (depth === 0) kinds.push('symbol', 'badToString', 'throwingToString');
  switch (rng.pick(kinds)) {
    case 'text':
      return { kind: 'value', value: rng.pick(TEXTS) };
    case 'number':
      return { kind: 'value', value: rng.pick([0, 42, -1.5, NaN, Infinity, 2 ** 53 + 2]) };
    case 'null':
      return { kind: 'value', value: null };
    case 'undefined':
      return { kind: 'value', value: undefined };
    case 'bool':
      return { kind: 'value', value: rng.chance(0.5) };
    case 'toString':
      return { kind: 'toString', text: rng.pick(TEXTS) };
    case 'array':
      return listDescription(rng, depth);
    case 'stringObject':
      return { kind: 'stringObject', text: rng.pick(TEXTS) };
    case 'object':
      return { kind: 'object' };
    case 'symbol':
      return { kind: 'symbol' };
    case 'badToString':
      return { kind: 'badToString' };
    default:
      return { kind: 'throwingToString' };
  }
}

function listDescription(rng, depth) {
  const roll = rng.next();
  if (roll < 0.08) return { kind: 'revoked' };
  if (roll < 0.14) return { kind: 'proxyList', items: [{ kind: 'value', value: 'p' }] };
  if (roll < 0.2) return { kind: 'arrayLike' };
  const items = Array.from({ length: rng.int(5) }, () => {
    if (rng.chance(0.15)) return { kind: 'hole' };
    if (depth < 2 && rng.chance(0.15)) return listDescription(rng, depth + 1);
    return rng.chance(0.6) ? { kind: 'value', value: rng.pick(TEXTS) } : valueDescription(rng, 'item', depth + 1);
  });
  return { kind: 'list', items, logged: rng.chance(0.3), grows: rng.chance(0.1), shrinks: rng.chance(0.1) };
}

// One DLC: its shape, its properties in order, and what its getters do.
function dlcDescription(rng) {
  const props = [];
  for (const key of KEYS) {
    const required = key === 'name' || key === 'vesk_id' || key === 'affects_checksum';
    if (required ? rng.chance(0.97) : rng.chance(0.6)) props.push([key, valueDescription(rng, key)]);
  }
  const shape = rng.pick(['plain', 'plain', 'getters', 'proxy', 'function', 'inherited']);
  const effects = {};
  if (rng.chance(0.05)) effects.throwOn = rng.pick(KEYS);
  if (rng.chance(0.05)) effects.chdirOn = rng.pick(KEYS);
  if (rng.chance(0.05)) effects.builtInsOn = rng.pick(KEYS);
  if (rng.chance(0.03)) return { shape: 'notAnObject', value: rng.pick([null, 5, 'dlc', undefined]) };
  return { shape, props, effects };
}

// Built-ins a getter replaces (../fixtures/built-ins.js): the add-on's
// reading calls none of them.
const { replaceBuiltIns, restoreBuiltIns } = require('../fixtures/built-ins.js');
// The getters below run while those are replaced: they call the originals.
const { call } = Function.prototype;
const push = call.bind(Array.prototype.push);
const mapGet = call.bind(Map.prototype.get);
function restore() {
  restoreBuiltIns();
  process.chdir(startedIn);
}

function buildValue(description, log, label) {
  switch (description.kind) {
    case 'value':
      return description.value;
    case 'file':
      return description.file;
    case 'toString':
      return { toString: () => description.text };
    case 'stringObject':
      return new String(description.text); // eslint-disable-line no-new-wrappers
    case 'object':
      return { a: 1 };
    case 'symbol':
      return Symbol('s');
    case 'badToString':
      return { toString: 'x' };
    case 'throwingToString':
      return {
        toString() {
          throw new RangeError(`toString of ${label}`);
        },
      };
    case 'revoked': {
      const { proxy, revoke } = Proxy.revocable([], {});
      revoke();
      return proxy;
    }
    case 'proxyList':
      return new Proxy(['p'], {});
    case 'arrayLike':
      return { 0: 'a', length: 1 };
    case 'hole':
      return undefined;
    case 'list': {
      const list = [];
      description.items.forEach((item, i) => {
        if (item.kind === 'hole') {
          list.length = i + 1;
          return;
        }
        const value = buildValue(item, log, `${label}[${i}]`);
        if (!description.logged) {
          list[i] = value;
          return;
        }
        Object.defineProperty(list, i, {
          enumerable: true,
          configurable: true,
          get() {
            push(log, `${label}[${i}]`);
            if (description.grows && list.length < 8) push(list, `late ${list.length}`);
            if (description.shrinks && list.length > 1) list.length -= 1;
            return value;
          },
        });
      });
      return list;
    }
    default:
      throw new Error(`no value of kind ${description.kind}`);
  }
}

// The DLC object of a description; `log` gets every property read of it.
function buildDlc(description, log, id) {
  if (description.shape === 'notAnObject') return description.value;
  const { shape, props, effects } = description;
  const values = new Map(props.map(([key, value]) => [key, buildValue(value, log, `${id}.${key}`)]));
  const effect = (key) => {
    if (effects.throwOn === key) throw new SyntaxError(`getter ${id}.${key}`);
    if (effects.chdirOn === key) process.chdir(folders[1]);
    if (effects.builtInsOn === key) replaceBuiltIns();
  };
  const withGetters = (target) => {
    for (const key of KEYS) {
      if (!values.has(key) && effects.throwOn !== key && effects.chdirOn !== key && effects.builtInsOn !== key) continue;
      Object.defineProperty(target, key, {
        enumerable: true,
        configurable: true,
        get() {
          push(log, `${id}.${key}`);
          effect(key);
          return mapGet(values, key);
        },
      });
    }
    return target;
  };
  switch (shape) {
    case 'getters':
      return withGetters({});
    case 'function':
      return withGetters(function dlc() {});
    case 'inherited':
      return Object.create(withGetters({}));
    case 'proxy':
      return new Proxy(Object.fromEntries(values), {
        get(target, key, receiver) {
          if (typeof key === 'string') {
            push(log, `${id}.${key}`);
            effect(key);
          }
          return Reflect.get(target, key, receiver);
        },
      });
    default: {
      // Plain: no read is observed, but the effects still happen through
      // getters on the keys that have them.
      const dlc = Object.fromEntries(values);
      for (const key of KEYS) {
        if (effects.throwOn !== key && effects.chdirOn !== key && effects.builtInsOn !== key) continue;
        Object.defineProperty(dlc, key, {
          enumerable: true,
          get() {
            effect(key);
            return mapGet(values, key);
          },
        });
      }
      return dlc;
    }
  }
}

// What a result is, comparable between runs.
function show(result) {
  if (typeof result === 'string') return result;
  if (result instanceof Error) {
    const { name, message, code, syscall, path: at } = result;
    return JSON.stringify({ name, message, code, syscall, path: at });
  }
  return `thrown ${typeof result}: ${String(result)}`;
}
// A failure to read the DLC (not of its file), which checksumAll rejects with.
const isReadFailure = (result) => typeof result !== 'string' && !(result instanceof FileError);

async function apiRound(rng, round, differences) {
  const count = 1 + rng.int(10);
  const descriptions = Array.from({ length: count }, () => dlcDescription(rng));
  const differ = (what, detail) => differences.push({ round, what, descriptions, ...detail });

  for (const requireFile of [false, true]) {
    // checksum(), one DLC at a time.
    process.chdir(folders[0]);
    // All are built before any is read, as for checksumAll: a getter that
    // replaces built-ins leaves them replaced for the DLCs after it.
    const single = [];
    const singleLogs = descriptions.map(() => []);
    const singleDlcs = descriptions.map((description, i) => buildDlc(description, singleLogs[i], i));
    for (let i = 0; i < count; i++) {
      single[i] = await checksum(singleDlcs[i], { requireFile }).catch((error) => error);
    }
    restore();

    // checksumAll, all at once.
    process.chdir(folders[0]);
    const batchLog = [];
    const dlcs = descriptions.map((description, i) => buildDlc(description, batchLog, i));
    let batch;
    let rejected;
    try {
      batch = await checksumAll(dlcs, { requireFile });
    } catch (error) {
      rejected = error;
    }
    restore();

    const failing = single.findIndex(isReadFailure);
    if (failing >= 0) {
      const expected = single[failing];
      const message = expected instanceof TypeError && OWN_MESSAGE.test(expected.message) ? `dlcs[${failing}]: ${expected.message}` : undefined;
      const got = rejected === undefined ? 'resolved' : show(rejected);
      const want = message === undefined ? show(expected) : show(Object.assign(new TypeError(message), { code: expected.code }));
      if (got !== want) differ('checksumAll did not reject with the first failure', { requireFile, got, want });
      const readUpTo = singleLogs.slice(0, failing + 1).flat();
      if (batchLog.join() !== readUpTo.join()) differ('checksumAll read otherwise', { requireFile, batchLog, readUpTo });
      continue;
    }
    if (rejected !== undefined) {
      differ('checksumAll rejected', { requireFile, got: show(rejected) });
      continue;
    }
    for (let i = 0; i < count; i++) {
      if (show(batch[i]) !== show(single[i])) differ('checksumAll gave another result', { requireFile, i, batch: show(batch[i]), single: show(single[i]) });
    }
    if (batchLog.join() !== singleLogs.flat().join()) differ('checksumAll read otherwise', { requireFile, batchLog, singleLogs });

    if (requireFile) continue;
    // DLCChecksum, whose reads and results are checksum()'s without requireFile.
    process.chdir(folders[0]);
    const logs = descriptions.map(() => []);
    const built = descriptions.map((description, i) => buildDlc(description, logs[i], i));
    for (let i = 0; i < count; i++) {
      const log = logs[i];
      const result = await new Promise((resolve) => {
        try {
          DLCChecksum(built[i], resolve);
        } catch (error) {
          resolve({ thrown: error });
        }
      });
      const got = result?.thrown !== undefined ? show(result.thrown) : typeof result === 'string' ? result : `read error: ${result.message}`;
      const want = typeof single[i] === 'string' ? single[i] : single[i] instanceof FileError ? `read error: ${single[i].message}` : show(single[i]);
      if (got !== want) differ('DLCChecksum gave another result', { i, got, want });
      if (log.join() !== singleLogs[i].join()) differ('DLCChecksum read otherwise', { i, log, single: singleLogs[i] });
    }
    restore();
  }
}

// ---- Manifests -----------------------------------------------------------

// Number literals, and whether a double holds each as written (an integer
// within 2^53 - 1, or exactly the number written).
const NUMBERS = [
  ['0', true], ['42', true], ['-7', true], ['1.5', true], ['1.50', true], ['0.1', true], ['1e2', true], ['-0', true],
  ['9007199254740991', true], ['9007199254740992', false], ['9007199254740993', false], ['76561197960287930', false],
  ['1e400', false], ['1e-400', false], ['9.007199254740992e15', false], ['0.30000000000000004', true],
];
// String bodies and, for each, whether the add-on would read another text
// there than the one written, where the checksum reads it.
const STRINGS = [
  ['plain', false], ['caf\u00e9', false], ['\\u00e9', false], ['\\n\\"\\\\', false], ['\\ud83d\\ude00', false],
  ['A\\u0000 evil', true], ['\\u0000', true], ['A\\ud800', true], ['\\udc00', true], ['\\ud83d', true],
  ['x\\u0000y', true],
];

// How the checksum reads a position of a DLC object: whether a string there
// is read, and which strings of an array there are: none, its direct
// elements (a list), or all through nested arrays (String(['a', ['b']])).
const POSITIONS = {
  text: { string: true, array: 'none' },
  coerced: { string: true, array: 'deep' },
  list: { string: false, array: 'direct' },
  unread: { string: false, array: 'none' },
};
const positionOf = (key) => {
  if (key === 'steam_id' || key === 'rail_id') return POSITIONS.coerced;
  if (key === 'dependencies' || key === 'replace_targets') return POSITIONS.list;
  if (key === 'path' || key === 'absolute_path') return POSITIONS.text;
  return POSITIONS.unread;
};
const INVALID_BYTE = '\u0001e9\u0001'; // replaced by a lone 0xe9 byte in the file
const nothing = () => ({ collides: false, inexact: false, invalid: false, depth: 0 });
const merge = (a, b) => ({
  collides: a.collides || b.collides,
  inexact: a.inexact || b.inexact,
  invalid: a.invalid || b.invalid,
  depth: Math.max(a.depth, b.depth),
});

// A JSON value as text, with what it holds: an escape the checksum reads as
// another text (collides), a number that would change (inexact), invalid
// UTF-8, and its depth (a scalar is 0).
function jsonValue(rng, position, depth) {
  const roll = rng.next();
  if (roll < 0.4 || depth > 3) {
    if (rng.chance(0.03)) return { ...nothing(), text: `"caf${INVALID_BYTE}"`, invalid: true };
    const [body, changes] = rng.pick(STRINGS);
    return { ...nothing(), text: `"${body}"`, collides: position.string && changes };
  }
  if (roll < 0.6) {
    const [literal, exact] = rng.pick(NUMBERS);
    return { ...nothing(), text: literal, inexact: !exact };
  }
  if (roll < 0.65) return { ...nothing(), text: rng.pick(['true', 'false', 'null']) };
  if (roll < 0.68) {
    const levels = 60 + rng.int(8);
    return { ...nothing(), text: `${'['.repeat(levels)}1${']'.repeat(levels)}`, depth: levels };
  }
  if (roll < 0.88) {
    const inner = position.array === 'direct' ? POSITIONS.text : position.array === 'deep' ? POSITIONS.coerced : POSITIONS.unread;
    const items = Array.from({ length: rng.int(4) }, () => jsonValue(rng, inner, depth + 1));
    const held = items.reduce(merge, nothing());
    return { ...held, text: `[${items.map((item) => item.text).join(', ')}]`, depth: held.depth + 1 };
  }
  // An object: String() gives [object Object]; nothing in it is read.
  const items = Array.from({ length: rng.int(3) }, () => jsonValue(rng, POSITIONS.unread, depth + 1));
  const held = items.reduce(merge, nothing());
  return { ...held, text: `{${items.map((item, i) => `"k${i}": ${item.text}`).join(', ')}}`, collides: false, depth: held.depth + 1 };
}

// One manifest entry: its text, and whether the command line must refuse it.
function manifestEntry(rng) {
  const members = [
    { key: 'name', text: `"${rng.pick(['A', 'Pack', 'caf\u00e9'])}"`, held: nothing() },
    { key: 'vesk_id', text: '"v"', held: nothing() },
    { key: 'affects_checksum', text: rng.pick(['true', 'false']), held: nothing() },
  ];
  // A file that exists, or one that does not: written by --allow-missing,
  // MISSING to --check.
  const file = rng.chance(0.2) ? rng.pick([FILES[0], FILES[4]]) : undefined;
  if (file !== undefined) members.push({ key: 'absolute_path', text: JSON.stringify(file), held: nothing() });
  for (const key of ['path', 'steam_id', 'rail_id', 'dependencies', 'replace_targets', 'notes']) {
    if (!rng.chance(0.5)) continue;
    // Sometimes twice: JSON.parse keeps the last value.
    for (let times = rng.chance(0.15) ? 2 : 1; times > 0; times--) {
      const value = jsonValue(rng, positionOf(key), 1);
      members.push({ key, text: value.text, held: value });
    }
  }
  const last = new Map(members.map((member) => [member.key, member]));
  let refused = false;
  for (const { held } of last.values()) refused ||= held.collides || held.inexact;
  // Invalid UTF-8 and depth count wherever they are: the file holds them.
  for (const { held } of members) refused ||= held.invalid || held.depth + 1 > 64;
  const text = `{${members.map((member) => `"${member.key}": ${member.text}`).join(', ')}}`;
  return { text, refused, missing: file === FILES[4] };
}

const fileBytes = (text) => {
  const parts = text.split(INVALID_BYTE);
  const bytes = [];
  parts.forEach((part, i) => {
    if (i > 0) bytes.push(Buffer.from([0xe9]));
    bytes.push(Buffer.from(part));
  });
  return Buffer.concat(bytes);
};

async function manifestRound(rng, round, differences) {
  const count = 1 + rng.int(6);
  const entries = Array.from({ length: count }, () => manifestEntry(rng));
  const single = count === 1 && rng.chance(0.3);
  const document = single ? entries[0].text : `[${entries.map((entry) => entry.text).join(',\n')}]`;
  const manifest = path.join(dir, `manifest-${round}.json`);
  const bom = rng.chance(0.2) ? Buffer.from([0xef, 0xbb, 0xbf]) : Buffer.alloc(0);
  fs.writeFileSync(manifest, Buffer.concat([bom, fileBytes(document)]));
  const differ = (what, detail) => differences.push({ round, what, document, ...detail });

  const written = spawnSync(process.execPath, [CLI, '--json', '--allow-missing', manifest], { cwd: dir, encoding: 'utf8' });
  const accepted = entries.filter((entry) => !entry.refused);
  if (written.status !== (accepted.length < count ? 2 : 0)) {
    differ('--json exit status', { status: written.status, refused: entries.map((e) => e.refused), stderr: written.stderr });
    return;
  }
  // Every entry keeps its place: one refused before it was read as a
  // placeholder that says why.
  const output = JSON.parse(written.stdout);
  if (output.length !== count) {
    differ('--json lost or added entries', { refused: entries.map((e) => e.refused), stderr: written.stderr });
    return;
  }
  for (const [i, entry] of entries.entries()) {
    if (entry.refused) {
      const { checksum: none, checksum_error: why, ...rest } = output[i];
      if (none !== null || typeof why?.message !== 'string' || Object.keys(rest).length > 0) {
        differ('--json wrote a refused entry otherwise than as a placeholder', { entry: entry.text, wrote: output[i] });
      }
      continue;
    }
    const parsed = JSON.parse(entry.text);
    const expected = await checksum(parsed).catch((error) => show(error));
    const { checksum: got, ...rest } = output[i];
    if (got !== expected) differ('--json gave another checksum than checksum(JSON.parse(entry))', { entry: entry.text, got, expected });
    if (JSON.stringify(rest) !== JSON.stringify(parsed)) differ('--json wrote the entry otherwise', { entry: entry.text, wrote: rest });
  }
  if (accepted.length === 0) return;
  const check = path.join(dir, `checked-${round}.json`);
  fs.writeFileSync(check, written.stdout);
  const checked = spawnSync(process.execPath, [CLI, '--check', check], { cwd: dir, encoding: 'utf8' });
  // A placeholder is an entry --check cannot read (2); else a missing file
  // is MISSING (1).
  const status = accepted.length < count ? 2 : accepted.some((entry) => entry.missing) ? 1 : 0;
  if (checked.status !== status) differ('--check refused what --json wrote', { status: checked.status, stderr: checked.stderr });
}

// ---- Descriptors ----------------------------------------------------------

// A process short of descriptors (0-16 left free under ulimit -n), with
// files of about 1 MiB whose sizes are equal or a few bytes apart, so that
// the plan runs the largest alone on a thread or not: every batch settles
// (within the child's time), and every result is the right checksum or
// EMFILE, never the checksum without the file. The command line too, with
// a limit of 2-21 descriptors above the fewest it starts with.
const SHORT = path.join(ROOT, 'test', 'fixtures', 'short-of-descriptors.js');

// The fewest descriptors under which the command line runs a manifest with
// no file to open: Node's own start-up needs them (19 for Node 20, 22 for
// Node 22 to 26; below that Node itself crashes or cannot load a module),
// so the rounds count from there rather than from one Node's figure. Two
// more are left for Node's own threads: a thread's first allocation in a
// fresh glibc arena opens /proc/sys/vm/overcommit_memory for a moment, and
// under load that moment can meet the main thread's read of a module (at
// the floor itself Node then fails to start with EMFILE, which says nothing
// of this package).
const STARTUP_SPARE = 2;
let commandLineFloor;
function fewestDescriptorsToStart() {
  if (commandLineFloor !== undefined) return commandLineFloor;
  const empty = path.join(dir, 'no-dlcs.json');
  fs.writeFileSync(empty, '[]');
  for (let limit = 12; limit <= 256; limit++) {
    const run = spawnSync('bash', ['-c', `ulimit -n ${limit} && exec "$0" "$@"`, process.execPath, CLI, '--quiet', empty], {
      cwd: dir, encoding: 'utf8', timeout: CHILD_TIMEOUT_MS,
    });
    if (run.status === 0) return (commandLineFloor = limit);
  }
  throw new Error('the command line did not start under 256 descriptors');
}
function descriptorRound(rng, round, differences) {
  const folder = path.join(dir, `descriptors-${round}`);
  fs.mkdirSync(folder);
  const step = rng.pick([0, 1, rng.int(4096)]);
  const count = 2 + rng.int(4);
  for (let i = 0; i < count; i++) fs.writeFileSync(path.join(folder, `f${i}.bin`), Buffer.alloc((1 << 20) + step * i, i));
  const leave = rng.int(17);
  const concurrency = 1 + rng.int(4);
  const differ = (what, detail) => differences.push({ round, what, step, count, leave, concurrency, ...detail });
  const child = spawnSync('bash', ['-c', 'ulimit -n 256 && exec "$0" "$@"', process.execPath, SHORT, folder, String(leave), String(concurrency)], {
    cwd: ROOT, encoding: 'utf8', timeout: CHILD_TIMEOUT_MS,
  });
  if (child.signal !== null || child.status !== 0) {
    differ('a batch short of descriptors did not settle', { signal: child.signal, stderr: child.stderr });
    return;
  }
  const { batch, verified } = JSON.parse(child.stdout);
  if (!batch.every((result) => result === 'right' || result === 'Error EMFILE')) differ('checksumAll short of descriptors', { batch });
  if (!verified.every((status) => status === 'ok' || status === 'failed EMFILE')) differ('verifyAll short of descriptors', { verified });

  const manifest = path.join(folder, 'dlcs.json');
  const dlcs = fs.readdirSync(folder).filter((name) => name.endsWith('.bin'))
    .map((name) => ({ name, vesk_id: 'v', affects_checksum: true, absolute_path: path.join(folder, name) }));
  fs.writeFileSync(manifest, JSON.stringify(dlcs));
  const limit = fewestDescriptorsToStart() + STARTUP_SPARE + rng.int(20);
  const cli = spawnSync('bash', ['-c', `ulimit -n ${limit} && exec "$0" "$@"`, process.execPath, CLI, '--quiet', manifest], {
    cwd: folder, encoding: 'utf8', timeout: CHILD_TIMEOUT_MS,
  });
  if (cli.signal !== null || ![0, 2].includes(cli.status)) {
    differ('the command line short of descriptors', { limit, signal: cli.signal, status: cli.status, stderr: cli.stderr });
  }
}

// ---- Main ----------------------------------------------------------------

(async () => {
  const seed = Number(options.seed);
  const rounds = Number(options.rounds);
  const deadline = options.seconds === undefined ? Infinity : Date.now() + Number(options.seconds) * 1000;
  const rng = seededRandom(seed);
  const differences = [];
  let api = 0;
  let manifests = 0;
  let descriptors = 0;
  for (let round = 0; round < rounds && Date.now() < deadline && differences.length < 10; round++) {
    await apiRound(rng, round, differences);
    api++;
    if (round % 4 === 0) {
      await manifestRound(rng, round, differences);
      manifests++;
    }
    if (round % 10 === 0 && !WINDOWS) {
      descriptorRound(rng, round, differences);
      descriptors++;
    }
  }
  process.stdout.write(`${JSON.stringify({ kernel: getKernel(), ran: true, seed, api, manifests, descriptors, differences: differences.slice(0, 5) }, null, 2)}\n`);
  process.exitCode = differences.length > 0 ? 1 : 0;
})();
