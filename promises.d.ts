import type { DLC } from './index';

export type { DLC } from './index';

/**
 * Resolves with the checksum (32 lowercase hex digits). Rejects with a
 * TypeError for invalid input, or with an Error when the DLC's file opened
 * but could not be read.
 */
export function checksum(dlc: DLC): Promise<string>;
