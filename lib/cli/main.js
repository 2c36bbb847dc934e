'use strict';

// The command line: reads the manifests, checksums every DLC through the
// promise API (queued, cancellable, with progress), prints the results in
// input order, and ends cleanly on Ctrl-C, SIGTERM and a closed pipe.
const fs = require('node:fs');
const path = require('node:path');
const { checksum, setConcurrency } = require('../checksum.js');
const { HELP, parseOptions } = require('./options.js');
const { readManifest, labelOf } = require('./manifest.js');
const { safeText, safeJson } = require('./escape.js');
const { ProgressLine, formatBytes } = require('./progress.js');
const { version } = require('../../package.json');

const EXIT = { OK: 0, MISMATCH: 1, BAD_INPUT: 2, SIGINT: 130, SIGTERM: 143 };
const PROGRESS_THRESHOLD = 64 * 1024 * 1024;
const UNAVAILABLE = new Set(['ENOENT', 'EACCES', 'EPERM', 'ELOOP', 'EISDIR', 'ENOTDIR', 'ENAMETOOLONG', 'EFTYPE']);

// Every DLC of every file, in input order, as { label, dlc } or { problem }.
async function collect(files, check) {
  const items = [];
  for (const file of files) {
    let entries;
    try {
      entries = await readManifest(file);
    } catch (error) {
      items.push({ problem: `${labelOf(file)}: ${error.message}` });
      continue;
    }
    for (const entry of entries) {
      if (entry.problem) items.push({ problem: `${entry.label}: ${entry.problem}` });
      else if (check && typeof entry.dlc?.checksum !== 'string') {
        items.push({ problem: `${entry.label}: Missing [checksum:string] property in manifest entry` });
      } else items.push(entry);
    }
  }
  return items;
}

// The size of each DLC's file, where it is a regular file: the progress
// line's total.
function fileSize(dlc) {
  const file = dlc?.absolute_path;
  if (typeof file !== 'string' || file === '' || file.includes('\0')) return 0;
  try {
    const stat = fs.statSync(path.resolve(file));
    return stat.isFile() ? stat.size : 0;
  } catch {
    return 0;
  }
}

class Run {
  constructor(values) {
    this.values = values;
    this.controller = new AbortController();
    this.progress = null;
    this.counts = { ok: 0, failed: 0, missing: 0, problems: 0 };
    this.bytes = 0;
    this.started = process.hrtime.bigint();
    this.stdoutClosed = false;
    this.pending = [];
  }

  // What the lines printed so far say.
  status() {
    if (this.counts.problems > 0) return EXIT.BAD_INPUT;
    if (this.counts.failed > 0 || this.counts.missing > 0) return EXIT.MISMATCH;
    return EXIT.OK;
  }

  // Ends at once: checksums stop through their signal (and the add-on's exit
  // hook); nothing more is printed.
  end(status) {
    this.controller.abort();
    this.progress?.stop();
    process.exit(status);
  }

  // Lines that are ready together go out in one write: one system call per
  // line would cost more than the checksums of small DLCs.
  out(line) {
    if (this.stdoutClosed) return;
    this.pending.push(line);
    if (this.pending.length === 1) setImmediate(() => this.flush());
  }

  flush() {
    if (this.pending.length === 0 || this.stdoutClosed) return;
    this.progress?.clear();
    process.stdout.write(`${this.pending.join('\n')}\n`);
    this.pending = [];
  }

  problem(text) {
    this.flush();
    this.counts.problems++;
    this.progress?.clear();
    process.stderr.write(`dlc-checksum: ${safeText(text)}\n`);
  }

  start(items) {
    const { values } = this;
    const wanted = !values.quiet && !values['no-progress'] && !process.env.CI && process.stderr.isTTY;
    if (wanted) {
      // Each DLC file is looked at only when a progress line may be drawn.
      const total = items.reduce((sum, item) => sum + (item.dlc === undefined ? 0 : fileSize(item.dlc)), 0);
      if (total >= PROGRESS_THRESHOLD) this.progress = new ProgressLine(process.stderr, total);
    }

    return items.map((item, i) => {
      if (item.dlc === undefined) return null;
      const options = { signal: this.controller.signal, requireFile: values.check === true };
      // Progress costs a little per call: asked for only where there is a file.
      if (typeof item.dlc?.absolute_path === 'string' && item.dlc.absolute_path !== '') {
        options.onProgress = ({ transferred }) => {
          this.progress?.update(i, transferred);
          item.bytes = transferred;
        };
      }
      // Settles to { value } or { error }: failures are reported in order.
      return checksum(item.dlc, options).then((value) => ({ value }), (error) => ({ error }));
    });
  }

  async run(items) {
    const pending = this.start(items);
    const manifest = [];
    for (const [i, item] of items.entries()) {
      if (item.problem) {
        this.problem(item.problem);
        continue;
      }
      const { value, error } = await pending[i];
      this.bytes += item.bytes ?? 0;
      const name = safeText(item.dlc.name);
      if (error && this.values.check && UNAVAILABLE.has(error.code)) {
        this.counts.missing++;
        this.out(`${name}: MISSING (${safeText(error.message.replace(/, open '.*'$/s, ''))})`);
      } else if (error) {
        this.problem(`${item.label}: ${error.message}`);
      } else if (this.values.json) {
        manifest.push({ ...item.dlc, checksum: value });
        this.counts.ok++;
      } else if (this.values.check) {
        const ok = value === item.dlc.checksum.toLowerCase();
        this.counts[ok ? 'ok' : 'failed']++;
        this.out(`${name}: ${ok ? 'OK' : 'FAILED'}`);
      } else {
        this.counts.ok++;
        this.out(`${value}  ${name}`);
      }
    }
    this.progress?.stop();
    if (this.values.json) this.out(safeJson(JSON.stringify(manifest, null, 2)));
    this.flush();
    if (!this.values.quiet && !this.values.json) process.stderr.write(`dlc-checksum: ${this.summary()}\n`);
    return this.status();
  }

  summary() {
    const { ok, failed, missing, problems } = this.counts;
    const seconds = Number(process.hrtime.bigint() - this.started) / 1e9;
    const errors = problems > 0 ? `, ${problems} ${problems === 1 ? 'error' : 'errors'}` : '';
    const counted = this.values.check
      ? `${ok + failed + missing} checked: ${ok} OK, ${failed} FAILED, ${missing} MISSING${errors}`
      : `${ok} ${ok === 1 ? 'checksum' : 'checksums'}${errors}`;
    return `${counted}; ${formatBytes(this.bytes)} of DLC files in ${seconds.toFixed(2)} s`;
  }
}

async function main(argv) {
  const { values, files, error } = parseOptions(argv);
  if (error) {
    process.stderr.write(`dlc-checksum: ${error}\n\n${HELP}`);
    return EXIT.BAD_INPUT;
  }
  if (values.help) {
    process.stdout.write(HELP);
    return EXIT.OK;
  }
  if (values.version) {
    process.stdout.write(`${version}\n`);
    return EXIT.OK;
  }
  if (values.jobs !== undefined) setConcurrency(values.jobs);

  const run = new Run(values);
  process.once('SIGINT', () => run.end(EXIT.SIGINT));
  process.once('SIGTERM', () => run.end(EXIT.SIGTERM));
  // A closed pipe (| head) ends the run quietly, with the status of what
  // was printed.
  process.stdout.on('error', (e) => {
    run.stdoutClosed = true;
    run.end(e.code === 'EPIPE' ? run.status() : EXIT.BAD_INPUT);
  });
  process.stderr.on('error', () => {});

  return run.run(await collect(files, values.check));
}

module.exports = { main, EXIT };
