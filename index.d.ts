/** What String() turns into text: anything but a Symbol (which always throws). */
export type DLCIdentifier = string | number | bigint | boolean | null | undefined | object;

/** One piece of downloadable content, as a launcher describes it. */
export interface DLC {
  /** Required. Fed up to its first U+0000, followed by its UTF-8 byte length in decimal. */
  name: string;
  /** Required. The store identifier; fed up to its first U+0000, an empty string stays empty. */
  vesk_id: string;
  /** Required. Fed as "y" (true) or "n" (false). */
  affects_checksum: boolean;
  /** Fed up to its first U+0000; any value that is not a string counts as "". */
  path?: string | undefined;
  /** The DLC's file, whose content is fed; relative paths resolve against the current directory. Non-strings are ignored; U+0000 is refused. */
  absolute_path?: string | undefined;
  /** Any value but a Symbol, fed as String(value) up to its first U+0000; "undefined" when absent, "0" when that text is empty. */
  steam_id?: DLCIdentifier;
  /** Any value but a Symbol, fed as String(value) up to its first U+0000; "0" when undefined. */
  rail_id?: DLCIdentifier;
  /** String elements fed whole, in order; other elements are skipped, a non-array counts as []. */
  dependencies?: readonly unknown[] | undefined;
  /** String elements fed whole, in order; other elements are skipped, a non-array counts as []. */
  replace_targets?: readonly unknown[] | undefined;
}

/**
 * Called once with the checksum (32 lowercase hex digits, `this` undefined),
 * or with an Error when the DLC's file opened but could not be read.
 */
export type DLCChecksumCallback = (result: string | Error) => void;

/**
 * Validates `dlc` (throwing TypeError), then computes its checksum on the
 * thread pool and passes it to `callback`.
 */
export function DLCChecksum(dlc: DLC, callback: DLCChecksumCallback): void;
