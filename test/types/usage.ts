// Compiled with `tsc --noEmit --strict --exactOptionalPropertyTypes`: the declarations accept correct use
// and reject the wrong calls marked below.
import { DLCChecksum, type DLC, type DLCChecksumCallback } from 'dlc-checksum';
import {
  checksum,
  checksumAll,
  createChecksum,
  type StreamingChecksum,
  getKernel,
  type BatchProgress,
  type Kernel,
  getConcurrency,
  setConcurrency,
  type ChecksumProgress,
  FileUnavailableError,
  isFileError,
  verifyAll,
  type ManifestEntry,
} from 'dlc-checksum/promises';

const dlc: DLC = {
  name: 'Season Pass',
  vesk_id: 'vesk-1',
  affects_checksum: true,
  steam_id: 1234,
  rail_id: 'r-1',
  path: 'dlc/season',
  absolute_path: '/games/season.pak',
  dependencies: ['base-game'],
  replace_targets: [],
};

const callback: DLCChecksumCallback = (result) => {
  if (result instanceof Error) return;
  const hex: string = result;
  void hex;
};
const returned: void = DLCChecksum(dlc, callback);
void returned;
DLCChecksum({ name: 'n', vesk_id: 'v', affects_checksum: false }, (result) => void result);

async function promised(): Promise<string> {
  const value: string = await checksum(dlc);
  return value;
}
void promised;

async function controlled(): Promise<string> {
  const controller = new AbortController();
  const onProgress = ({ transferred, total, percent }: ChecksumProgress): void => void [transferred, total, percent];
  try {
    return await checksum(dlc, { signal: controller.signal, onProgress, requireFile: true });
  } catch (error) {
    const missing = error as FileUnavailableError;
    return `${missing.code} ${missing.path}`;
  }
}
void controlled;
setConcurrency(getConcurrency() + 1);

async function install(): Promise<number> {
  const onProgress = ({ transferred, total, done, count }: BatchProgress): void => void [transferred, total, done, count];
  const results: Array<string | Error> = await checksumAll(new Set([dlc, dlc]), { onProgress, requireFile: true, maxOpenFiles: 4 });
  return results.filter((result) => typeof result === 'string').length;
}
void install;
const kernel: Kernel = getKernel();
void kernel;

// @ts-expect-error name is required
DLCChecksum({ vesk_id: 'v', affects_checksum: true }, callback);
// @ts-expect-error affects_checksum is a boolean
DLCChecksum({ name: 'n', vesk_id: 'v', affects_checksum: 'true' }, callback);
// @ts-expect-error the callback is required
DLCChecksum(dlc);
// @ts-expect-error the promise API takes no callback
void checksum(dlc, callback);
// @ts-expect-error the promise resolves with a string
const wrong: Promise<number> = checksum(dlc);
void wrong;
// @ts-expect-error the signal is an AbortSignal
void checksum(dlc, { signal: new AbortController() });
// @ts-expect-error requireFile is a boolean
void checksum(dlc, { requireFile: 'yes' });
// @ts-expect-error setConcurrency takes a number
setConcurrency('2');
// @ts-expect-error checksumAll takes DLC objects
void checksumAll([1, 2]);
// @ts-expect-error a batch's results are strings or Errors
const numbers: Promise<number[]> = checksumAll([dlc]);
void numbers;
// @ts-expect-error maxOpenFiles is a number
void checksumAll([dlc], { maxOpenFiles: '4' });

// A verifying launcher, under strict and exactOptionalPropertyTypes.
async function verifyInstall(entries: ManifestEntry[], signal?: AbortSignal): Promise<boolean> {
  const verdicts = await verifyAll(entries, { signal, onResult: (i, verdict) => void [i, verdict.status] });
  for (const [i, verdict] of verdicts.entries()) {
    if (verdict.status === 'missing') console.log(entries[i]?.name, 'MISSING', verdict.error.code, verdict.error.path);
    else if (verdict.status === 'failed') console.log(entries[i]?.name, 'FAILED', verdict.error ? verdict.error.code : verdict.checksum);
  }
  return verdicts.every((verdict) => verdict.status === 'ok');
}
void verifyInstall;

async function results(): Promise<void> {
  const all = await checksumAll([dlc], { requireFile: undefined, onResult: (i, r) => void [i, r] });
  for (const result of all) {
    if (isFileError(result)) console.log(result.code, result.syscall, result.path);
    else if (typeof result === 'string') console.log(result.length);
    if (result instanceof FileUnavailableError) console.log(result.path);
  }
}
void results;
// @ts-expect-error a Symbol always throws as steam_id
void checksum({ name: 'n', vesk_id: 'v', affects_checksum: true, steam_id: Symbol('x') });

// Optional DLC properties accept undefined under exactOptionalPropertyTypes,
// as a launcher that builds DLCs from optional fields passes them.
function fromFields(fields: { file?: string; path?: string; dependencies?: string[] }): DLC {
  return {
    name: 'n',
    vesk_id: 'v',
    affects_checksum: true,
    absolute_path: fields.file,
    path: fields.path,
    dependencies: fields.dependencies,
    replace_targets: undefined,
  };
}
void fromFields;

// A manifest entry --json wrote for a DLC it could not hash.
const unhashed: ManifestEntry = {
  ...dlc,
  checksum: null,
  checksum_error: { code: 'ENOENT', message: "ENOENT: no such file or directory, open '/games/season.pak'" },
};
void verifyAll([unhashed]);
// @ts-expect-error a null checksum says why
const unexplained: ManifestEntry = { ...dlc, checksum: null };
void unexplained;

// A download written and checksummed in one pass.
async function download(source: NodeJS.ReadableStream, temporary: string): Promise<string> {
  const { pipeline } = await import('node:stream/promises');
  const { createWriteStream } = await import('node:fs');
  const hash: StreamingChecksum = createChecksum({ ...dlc, absolute_path: temporary }, { strict: true });
  await pipeline(source, hash, createWriteStream(temporary));
  return hash.update('tail', 'latin1').update(new Uint8Array(0)).update(new DataView(new ArrayBuffer(1))).digest();
}
void download;
// @ts-expect-error update takes bytes or a string, not a number
createChecksum(dlc).update(5);
// @ts-expect-error createChecksum is synchronous
const pending: Promise<string> = createChecksum(dlc).digest();
void pending;
// @ts-expect-error createChecksum takes only strict of the options
createChecksum(dlc, { requireFile: true });

// A single executable application's launcher.
import { fromSeaAsset, fromFile } from 'dlc-checksum/sea';
async function inSea(): Promise<string> {
  const api = process.env.LAUNCHER_BINARY ? fromFile(process.env.LAUNCHER_BINARY) : fromSeaAsset('dlc-checksum.node');
  return api.checksum(dlc);
}
void inSea;
// @ts-expect-error fromFile takes the binary's path
fromFile();
