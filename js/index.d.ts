// Types of the vintrel package in Node (the browser entry is typed in browser.d.ts).
import type { Transform } from 'node:stream';

/** One result code of the library. */
export interface ResultCode {
  /** The number vintrel() returns. */
  readonly code: number;
  /** Its name in vintrel.h, such as "ResultUnclosedGroup". */
  readonly name: string;
  /** What it means, in words. */
  readonly meaning: string;
}

/** What a conversion in memory gives. */
export interface Converted {
  /** The library's result code: 0 when the whole document converted. */
  code: number;
  /** The code's name, such as "ResultOk". */
  name: string;
  /**
   * The markup, byte for byte: the document's text in its own code page (usually
   * Windows-1252), not UTF-8. For a result other than 0, what was written up to the fault.
   */
  output: Uint8Array;
}

export interface ConvertOptions {
  /** Throw a VintrelError for a result other than 0, instead of returning it. */
  check?: boolean;
  /** Called now and then while the document is read, and once at the end. */
  onProgress?: (bytesRead: number, bytesTotal: number) => void;
}

/** The result of converting one file into another. */
export interface FileResult {
  code: number;
  name: string;
}

export interface ConvertFileOptions {
  /** Throw a VintrelError for a result other than 0, instead of returning it. */
  check?: boolean;
}

/** A path as node:fs takes one: a string, its bytes (such as a Buffer) or a file: URL. */
export type PathLike = string | Uint8Array | URL;

/** One file of convertMany, as the command-line tool's report writes it. */
export interface BatchReport {
  input: string;
  output: string;
  status: 'converted' | 'failed';
  /** The result code. */
  result: number;
  /** Its name. */
  name: string;
  /** Why it failed, in words; null when it converted. */
  reason: string | null;
  /** The size of the input file. */
  bytes: number;
  seconds: number;
}

export interface ConvertManyOptions {
  /** Worker threads to use: at most 4 by default, fewer on fewer CPUs. */
  workers?: number;
}

/** A result other than 0, thrown when the caller asked for a check. */
export class VintrelError extends Error {
  /** The result code. */
  readonly code: number;
  /** Its name, such as "ResultInputOpenFailed". */
  readonly name: string;
  /** What it means. */
  readonly meaning: string;
  /** The file the failure is about (the output for codes 9 and 10, else the input). */
  readonly path?: string;
  /** For a document in memory: the markup written before the failure. */
  readonly output?: Uint8Array;
}

/**
 * Converts an RTF document held in memory. Throws a TypeError when data is not bytes, and a
 * VintrelError for a failed conversion only with { check: true }.
 */
export function convert(data: Uint8Array | ArrayBufferView | ArrayBuffer, options?: ConvertOptions): Converted;

/**
 * Converts the RTF file at inputPath into markup written to outputPath, a block at a time,
 * with the library's own file checks: a missing input or a folder gives 8, an output that is
 * the input 9 (and neither file is touched).
 */
export function convertFile(inputPath: PathLike, outputPath: PathLike, options?: ConvertFileOptions): FileResult;

/**
 * Converts many files on worker threads; one report per pair, in their order. Each output is
 * written to a temporary file beside it and renamed when it is done; a failed read or write
 * and an input that cannot be opened leave no output. Rejects, before anything is written,
 * two pairs with one output (ignoring ASCII case) and an output that is one of the inputs.
 */
export function convertMany(
  pairs: Iterable<readonly [PathLike, PathLike] | { input: PathLike; output: PathLike }>,
  options?: ConvertManyOptions,
): Promise<BatchReport[]>;

export interface ConvertStreamOptions {
  /** End with a VintrelError, after the markup, for a result other than 0. */
  check?: boolean;
  highWaterMark?: number;
}

/** A conversion of RTF that arrives in chunks; emits 'result' ({ code, name }) at the end. */
export interface ConvertStream extends Transform {
  /** { code, name } once the conversion is done, else null. */
  readonly result: FileResult | null;
}

/**
 * A Transform stream: RTF written in chunks of any size, the markup read out in the blocks the
 * library writes, byte for byte what convert() gives for the whole document. The conversion
 * runs on a thread of its own and takes the input through a buffer of 1 MiB as the library
 * reads it.
 */
export function createConvertStream(options?: ConvertStreamOptions): ConvertStream;

/** The library's result codes, in the order of their numbers. */
export const resultCodes: readonly ResultCode[];

/** Which build of the module runs in this thread. */
export function wasmVariant(): 'simd' | 'scalar';

declare const vintrel: {
  convert: typeof convert;
  convertFile: typeof convertFile;
  convertMany: typeof convertMany;
  createConvertStream: typeof createConvertStream;
  resultCodes: typeof resultCodes;
  VintrelError: typeof VintrelError;
  wasmVariant: typeof wasmVariant;
};
export default vintrel;
