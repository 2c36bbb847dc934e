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
 * How many pool threads this module's checksums may occupy at once: an
 * integer from 1, or Infinity. checksum() takes one thread; a checksumAll()
 * batch takes up to this many, each hashing several files in its lanes. Default: UV_THREADPOOL_SIZE (4 if unset) minus
 * one, at least 1, so one pool thread stays free for fs, dns and zlib.
 */
export function setConcurrency(n: number): void;

export function getConcurrency(): number;

/** How far a checksumAll() batch has come. */
export interface BatchProgress {
  /** Bytes of all the DLC files hashed so far. */
  transferred: number;
  /** The sum of their sizes when they were opened, less those answered from the cache. */
  total: number;
  /** 0 to 100. */
  percent: number;
  /** DLCs finished. */
  done: number;
  /** DLCs in the batch. */
  count: number;
  /** Of the DLCs done, those answered from the verification cache (`cache`). */
  reused: number;
}

export interface ChecksumAllOptions {
  /**
   * Aborts the whole batch: the promise rejects with an `AbortError`, and its
   * pool threads stop within one read.
   */
  signal?: AbortSignal;
  /**
   * Called on the JavaScript thread about ten times a second while the batch
   * runs, and once more with `transferred === total` and `done === count`
   * before the promise resolves.
   */
  onProgress?: (progress: BatchProgress) => void;
  /** As for checksum(): a file that cannot be hashed is that DLC's Error. */
  requireFile?: boolean;
  /**
   * A verification cache file: a DLC whose file is unchanged since its
   * checksum was stored there is answered without reading the file, and the
   * files hashed are stored. Saved before the promise settles; a cache file
   * that cannot be used or saved is a warning, never a failure. See the
   * README, "Verification cache".
   */
  cache?: string;
  /**
   * The most DLC files the batch reads at once, over all its threads (an
   * integer from 1). Default: 256, well under the 1,024 descriptors a
   * process gets by default. The batch uses no more threads than this.
   */
  maxOpenFiles?: number;
}

/**
 * Checksums every DLC at once on the multi-buffer engine, within the
 * concurrency limit. Each DLC object is validated and copied at the call.
 * Resolves with one entry per DLC, in input order: the checksum that
 * checksum() gives for it, or the Error it would reject with (a read error,
 * or a FileUnavailableError with `requireFile`). Rejects with the TypeError
 * of the first invalid DLC (its message prefixed with `dlcs[i]: `) before
 * anything is hashed, or with an AbortError.
 */
export function checksumAll(
  dlcs: Iterable<DLC>,
  options?: ChecksumAllOptions | null,
): Promise<Array<string | Error>>;

/** The MD5 kernels; DLC_CHECKSUM_KERNEL, read at load, forces one. */
export type Kernel = 'scalar' | 'avx2' | 'avx512';

/** The kernel checksumAll() runs on this machine. */
export function getKernel(): Kernel;
