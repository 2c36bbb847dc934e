'use strict';

// What a launcher does with the add-on, printed as JSON so that the same
// script under Node, Bun and Deno can be compared line for line: checksums
// through the callback, checksum() and checksumAll(), an abort, progress,
// and a callback that throws. Run by tools/runtimes.sh.
//   <runtime> test/runtimes/smoke.cjs DATA_DIR
const fs = require('node:fs');
const path = require('node:path');
const { DLCChecksum } = require('../..');
const { checksum, checksumAll } = require('../../promises');

const dir = process.argv[2];
const file = path.join(dir, 'pack.bin');
if (!fs.existsSync(file)) fs.writeFileSync(file, Buffer.alloc(48 << 20, 0x42));
const base = { name: 'Season Pass ☃', vesk_id: 'vesk-1', affects_checksum: true, steam_id: 1234, dependencies: ['base'] };
const dlcs = [base, { ...base, absolute_path: file }, { ...base, absolute_path: path.join(dir, 'missing.bin') }];
const viaCallback = (dlc) => new Promise((resolve) => DLCChecksum(dlc, resolve));

async function main() {
  const report = {};
  report.callback = await Promise.all(dlcs.map(viaCallback));
  report.promise = await Promise.all(dlcs.map((dlc) => checksum(dlc)));
  report.batch = await checksumAll(dlcs);
  const required = await checksumAll(dlcs, { requireFile: true });
  report.required = required.map((result) => (result instanceof Error ? result.code : result));

  const controller = new AbortController();
  const aborted = checksumAll(Array(16).fill(dlcs[1]), { signal: controller.signal });
  controller.abort();
  report.abort = await aborted.then(() => 'resolved', (error) => error.name);

  const reports = [];
  await checksumAll(dlcs, { onProgress: (progress) => reports.push(progress) });
  const last = reports.at(-1);
  report.progress = { complete: last.transferred === last.total, done: last.done, count: last.count };

  report.afterThrow = await new Promise((resolve) => {
    const uncaught = [];
    process.on('uncaughtException', (error) => uncaught.push(error.message));
    DLCChecksum(base, () => {
      throw new Error('thrown by the callback');
    });
    setTimeout(() => DLCChecksum(base, (value) => resolve({ uncaught, value })), 50);
  });
  process.stdout.write(`${JSON.stringify(report, null, 1)}\n`);
}

main();
