'use strict';

// One line on standard error, redrawn in place: bytes done of the total,
// percent, speed and time left over all DLC files of the run.
const { percentOf } = require('../progress.js');

const MiB = 1024 * 1024;
const REDRAW_MS = 100;

function formatBytes(bytes) {
  if (bytes >= 1024 * MiB) return `${(bytes / 1024 / MiB).toFixed(1)} GiB`;
  return `${(bytes / MiB).toFixed(1)} MiB`;
}

function formatDuration(seconds) {
  if (!Number.isFinite(seconds)) return '--:--';
  const whole = Math.ceil(seconds);
  const minutes = Math.floor(whole / 60);
  const rest = String(whole % 60).padStart(2, '0');
  return minutes >= 60 ? `${Math.floor(minutes / 60)}:${String(minutes % 60).padStart(2, '0')}:${rest}` : `${minutes}:${rest}`;
}

function progressText(done, total, seconds) {
  const percent = percentOf(done, total, 100);
  const rate = seconds > 0 ? done / seconds : 0;
  // Files that grew during the run leave no time to tell.
  const left = rate > 0 && done <= total ? (total - done) / rate : Infinity;
  return `${formatBytes(done)} / ${formatBytes(total)}  ${percent.toFixed(0).padStart(3)}%  ` +
    `${(rate / MiB).toFixed(0)} MiB/s  ${formatDuration(left)} left`;
}

class ProgressLine {
  #stream;
  #done = 0;
  #total = 0;
  #started = process.hrtime.bigint();
  #timer;
  #shown = false;

  constructor(stream) {
    this.#stream = stream;
    this.#timer = setInterval(() => this.draw(), REDRAW_MS);
    this.#timer.unref();
  }

  // Bytes of all DLC files hashed so far, of `total`.
  update(done, total) {
    this.#done = done;
    this.#total = total;
  }

  draw() {
    const seconds = Number(process.hrtime.bigint() - this.#started) / 1e9;
    const width = Math.max(20, (this.#stream.columns || 80) - 1);
    this.#stream.write(`\r\x1b[2K${progressText(this.#done, this.#total, seconds).slice(0, width)}`);
    this.#shown = true;
  }

  // Takes the line off the screen; `draw` puts it back.
  clear() {
    if (this.#shown) this.#stream.write('\r\x1b[2K');
    this.#shown = false;
  }

  stop() {
    clearInterval(this.#timer);
    this.clear();
  }
}

module.exports = { ProgressLine, progressText, formatBytes };
