import type * as promises from './promises';

/**
 * The promise API on the native binary carried as the single executable
 * application's asset `name` (default 'dlc-checksum.node'), written to a
 * new private folder (mkdtemp, mode 0700) and loaded from there. Call it
 * before anything else of the package is required. Throws with `code`
 * 'ERR_DLC_CHECKSUM_NO_SEA' outside a single executable application.
 */
export function fromSeaAsset(name?: string): typeof promises;

/** The promise API on the native binary at `file`. */
export function fromFile(file: string): typeof promises;
