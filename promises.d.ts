import type { DLC } from './index';

export type { DLC } from './index';

/** How far the DLC's file has been hashed. */
export interface ChecksumProgress {
  /** Bytes of the file hashed so far. */
  transferred: number;
  /** The file's size when it was opened (0 for files that report none, such as under /proc). */
  total: number;
  /** 0 to 100. */
  percent: number;
}

export interface ChecksumOptions {
  /**
   * Aborts the checksum: the promise rejects with an `AbortError`
   * (`code` 'ABORT_ERR', `cause` the signal's reason). A queued checksum never
   * starts; a running one stops within one read.
   */
  signal?: AbortSignal;
  /**
   * Called on the JavaScript thread about ten times a second while the file is
   * hashed, and once more with `transferred === total` before the promise
   * resolves. Never called when no file is read.
   */
  onProgress?: (progress: ChecksumProgress) => void;
  /**
   * `true`: reject, rather than hash without the file, when `absolute_path` is
   * set and its file is missing, refused, a loop, a directory or not a regular
   * file. The error has Node's `code` ('ENOENT', 'EACCES', 'ELOOP', 'EISDIR',
   * 'ENOTDIR', 'EFTYPE' for "not a regular file") and `path`.
   */
  requireFile?: boolean;
}

/** The error a file that cannot be hashed rejects with under `requireFile`. */
export interface FileUnavailableError extends Error {
  code: string;
  path: string;
  syscall: 'open';
}

/**
 * Resolves with the checksum (32 lowercase hex digits). Rejects with a
 * TypeError for invalid input or options, an AbortError, an Error when the
 * DLC's file could not be read, or a FileUnavailableError with `requireFile`.
 * Waits in a module-wide queue while `getConcurrency()` checksums run.
 */
export function checksum(dlc: DLC, options?: ChecksumOptions | null): Promise<string>;

/**
 * How many checksums of this module may run on the thread pool at once: an
 * integer from 1, or Infinity. Default: UV_THREADPOOL_SIZE (4 if unset) minus
 * one, at least 1, so one pool thread stays free for fs, dns and zlib.
 */
export function setConcurrency(n: number): void;

export function getConcurrency(): number;
