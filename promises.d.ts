/// <reference types="node" />
import type { DLC } from './index';
import { Transform } from 'node:stream';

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
  signal?: AbortSignal | undefined;
  /**
   * Called on the JavaScript thread about every `progressInterval` ms (never
   * sooner) while the file is hashed, and once more with
   * `transferred === total` before the promise resolves. Never called when
   * no file is read.
   */
  onProgress?: ((progress: ChecksumProgress) => void) | undefined;
  /**
   * Milliseconds between progress reports: an integer from 16 to 60,000.
   * Default: 100.
   */
  progressInterval?: number | undefined;
  /**
   * `true`: reject, rather than hash without the file, when `absolute_path` is
   * set and its file is missing, refused, a loop, a directory or not a regular
   * file. The error has Node's `code` ('ENOENT', 'EACCES', 'ELOOP', 'EISDIR',
   * 'ENOTDIR', 'EFTYPE' for "not a regular file") and `path`.
   */
  requireFile?: boolean | undefined;
  /**
   * `true`: reject a DLC with a key that is no DLC property. Without it, a
   * key that nearly names a property the DLC lacks is a warning.
   */
  strict?: boolean | undefined;
  /**
   * The folder a relative `absolute_path` resolves against, as it would
   * against the working folder (itself resolved against the working folder
   * at the call): an install folder, for an app started from a shortcut.
   */
  cwd?: string | undefined;
}

/**
 * Why a DLC's file gave no checksum, in the shape of Node's own file errors.
 * `code`: the errno's name ('ENOENT', 'EACCES', 'EIO', 'EMFILE', ...), or
 * 'ERR_FILE_CHANGED' for a file that ended before its size at open.
 */
export class FileError extends Error {
  code: string;
  syscall: 'open' | 'stat' | 'read';
  path: string;
}

/**
 * The file cannot be hashed: missing, access refused, a loop of symbolic
 * links, a directory, a path through a file, not a regular file, locked.
 * Given only under `requireFile` (checksum(), checksumAll()) or by default
 * (verifyAll()).
 */
export class FileUnavailableError extends FileError {
  name: 'FileUnavailableError';
  syscall: 'open';
}

/**
 * The file could not be read to its end: a read failed, it changed while
 * being read, or descriptors or memory ran out before it could be opened.
 */
export class FileReadError extends FileError {
  name: 'FileReadError';
}

/** Whether `value` is a FileUnavailableError or a FileReadError. */
export function isFileError(value: unknown): value is FileError;

/**
 * Resolves with the checksum (32 lowercase hex digits). Rejects with a
 * TypeError for invalid input or options, an AbortError, an Error when the
 * DLC's file could not be read, or a FileUnavailableError with `requireFile`.
 * Waits in a module-wide queue while `getConcurrency()` checksums run.
 */
export function checksum(dlc: DLC, options?: ChecksumOptions | null): Promise<string>;

export interface CreateChecksumOptions {
  /**
   * `true`: throw for a DLC with a key that is no DLC property. Without it, a
   * key that nearly names a property the DLC lacks is a warning.
   */
  strict?: boolean | undefined;
}

/**
 * A DLC's checksum over bytes given in memory, such as a download as it
 * arrives. Runs on the calling thread, as `node:crypto`'s Hash does. Also a
 * Transform stream that passes its bytes through unchanged.
 */
export class StreamingChecksum extends Transform {
  private constructor();
  /**
   * The next bytes of the DLC's file: a string (in `inputEncoding`, UTF-8
   * by default), a Buffer, a TypedArray or a DataView. Throws with `code`
   * 'ERR_DLC_CHECKSUM_DIGESTED' after digest(), and 'ERR_DLC_CHECKSUM_NO_FILE'
   * for any byte when the DLC has no `absolute_path`.
   */
  update(data: string | ArrayBufferView, inputEncoding?: BufferEncoding): this;
  /**
   * The 32 lowercase hex digits checksum() gives when the DLC's file holds
   * exactly the bytes given (none: an empty file). Once: a second call throws
   * with `code` 'ERR_DLC_CHECKSUM_DIGESTED'.
   */
  digest(): string;
}

/**
 * Reads and copies the DLC as checksum() does, without opening its
 * `absolute_path`. Synchronous: bad input throws here (where checksum()
 * rejects), with the same TypeErrors.
 */
export function createChecksum(dlc: DLC, options?: CreateChecksumOptions | null): StreamingChecksum;

/**
 * The one limit of the process (every worker thread included) on this
 * library's work at once: batch tasks on its own `dlc-batch` threads, over
 * every environment, and each environment's single checksums on the pool.
 * An integer from 1, or Infinity; set from any thread. Default:
 * UV_THREADPOOL_SIZE (4 if unset) minus one, at least 1, so one pool thread
 * stays free for fs, dns and zlib.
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
  signal?: AbortSignal | undefined;
  /**
   * Called on the JavaScript thread every `progressInterval` ms while the
   * batch runs, and once more with `transferred === total` and
   * `done === count` before the promise resolves.
   */
  onProgress?: ((progress: BatchProgress) => void) | undefined;
  /**
   * Milliseconds between progress reports: an integer from 16 to 60,000.
   * Default: 100.
   */
  progressInterval?: number | undefined;
  /**
   * Called with each DLC's index and result as soon as it is done, in the
   * order they finish (not input order). On abort the promise rejects, and
   * the results reported so far stand: each is final. None is reported
   * after the abort, also when the listener itself aborts.
   */
  onResult?: ((index: number, result: string | FileError) => void) | undefined;
  /** As for checksum(): a file that cannot be hashed is that DLC's Error. */
  requireFile?: boolean | undefined;
  /**
   * A verification cache file: a DLC whose file is unchanged since its
   * checksum was stored there is answered without reading the file, and the
   * files hashed are stored. Saved before the promise settles; a cache file
   * that cannot be used or saved is a warning, never a failure. See the
   * README, "Verification cache".
   */
  cache?: string | undefined;
  /**
   * The most DLC files the batch reads at once, over all its threads (an
   * integer from 1). Default: 256, well under the 1,024 descriptors a
   * process gets by default. The batch uses no more threads than this.
   */
  maxOpenFiles?: number | undefined;
  /**
   * 'background': the batch gives way to everything else on the machine
   * (the lowest CPU and I/O priorities, on threads of its own that end with
   * their work), and runs at full speed when nothing else runs. Default:
   * 'normal'.
   */
  priority?: 'normal' | 'background' | undefined;
  /**
   * `true`: reject the batch for a DLC with a key that is no DLC property
   * (a manifest entry's own keys excepted). Without it, a key that nearly
   * names a property the DLC lacks is a warning.
   */
  strict?: boolean | undefined;
  /**
   * The folder relative `absolute_path`s and a relative `cache` path
   * resolve against, as they would against the working folder (itself
   * resolved against the working folder at the call).
   */
  cwd?: string | undefined;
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
): Promise<Array<string | FileError>>;

/**
 * A DLC with the checksum it should have, as `dlc-checksum --json` writes
 * them: 32 hexadecimal digits, or `null` with `checksum_error` saying why
 * the DLC could not be hashed when the manifest was written (it then never
 * verifies 'ok').
 */
export type ManifestEntry =
  | (DLC & { checksum: string; checksum_error?: undefined })
  | (DLC & { checksum: null; checksum_error: { code?: string | undefined; message: string } });

/**
 * The error of an entry that recorded no checksum (`checksum: null`), whose
 * DLC hashes now: `code` 'ERR_DLC_CHECKSUM_NOT_RECORDED'.
 */
export interface ChecksumNotRecordedError extends Error {
  code: 'ERR_DLC_CHECKSUM_NOT_RECORDED';
  /** Not a file error: no syscall, no path. */
  syscall?: undefined;
  path?: undefined;
}

/** What verifyAll() found for one entry: the statuses of `dlc-checksum --check`. */
export type Verdict =
  /** The checksum is the expected one. */
  | { status: 'ok'; checksum: string; error?: undefined }
  /** Another checksum. */
  | { status: 'failed'; checksum: string; error?: undefined }
  /** The entry recorded no checksum (`checksum: null`): the one computed now, and why it fails. */
  | { status: 'failed'; checksum: string; error: ChecksumNotRecordedError }
  /** The file could not be read to its end (`error` says why). */
  | { status: 'failed'; error: FileReadError; checksum?: undefined }
  /** The file cannot be hashed (missing, refused, not a regular file...). */
  | { status: 'missing'; error: FileUnavailableError; checksum?: undefined };

export interface VerifyAllOptions extends Omit<ChecksumAllOptions, 'onResult' | 'requireFile'> {
  /** Called with each entry's index and verdict, as onResult of checksumAll(). */
  onResult?: ((index: number, verdict: Verdict) => void) | undefined;
  /**
   * Default `true`: a missing file is `'missing'`. `false` compares the
   * checksum of the DLC without its file, as the callback API computes it.
   */
  requireFile?: boolean | undefined;
}

/**
 * Hashes every entry on the multi-buffer engine, as checksumAll() does, and
 * compares each with its `checksum` (any case). Resolves with one Verdict
 * per entry, in input order. Rejects with a TypeError (code
 * 'ERR_INVALID_DLC', prefixed with `entries[i]: ` or `dlcs[i]: `) when an
 * entry lacks a checksum of 32 hexadecimal digits or is no valid DLC, before
 * anything is hashed, or with an AbortError.
 */
export function verifyAll(
  entries: Iterable<ManifestEntry>,
  options?: VerifyAllOptions | null,
): Promise<Verdict[]>;

/** The MD5 kernels; DLC_CHECKSUM_KERNEL, read at load, forces one. */
export type Kernel = 'scalar' | 'avx2' | 'avx512';

/** The kernel checksumAll() runs on this machine. */
export function getKernel(): Kernel;
