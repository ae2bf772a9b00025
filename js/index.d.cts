// Types of the vintrel package in Node, for require() (index.d.mts gives them to import; the
// browser entry is typed in browser.d.mts). The CommonJS entry has no default export.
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
  /**
   * The UTF-8 form of the markup (vintrel_utf8): the same tags, with the text and the font
   * names decoded into UTF-8 by the document's code page or the font's charset, and each \\u
   * character in place of its fallback.
   */
  utf8?: boolean;
}

/** The result of converting one file into another. */
export interface FileResult {
  code: number;
  name: string;
}

export interface ConvertFileOptions {
  /** Throw a VintrelError for a result other than 0, instead of returning it. */
  check?: boolean;
  /**
   * The UTF-8 form of the markup (vintrel_utf8): the same tags, with the text and the font
   * names decoded into UTF-8 by the document's code page or the font's charset, and each \\u
   * character in place of its fallback.
   */
  utf8?: boolean;
}

/** A path as node:fs takes one: a string, its bytes (such as a Buffer) or a file: URL. */
export type PathLike = string | Uint8Array | URL;

/** One file of convertMany, with the members of a line of the command-line tool's --report. */
export interface BatchReport {
  input: string;
  output: string;
  /** "skipped": with skipExisting, an output not older than its input, left as it was. */
  status: 'converted' | 'failed' | 'skipped';
  /** The result code; null when skipped. */
  result: number | null;
  /** Its name; null when skipped. */
  name: string | null;
  /**
   * Why it failed, in the words of the tool's message: the system's reason where there is one
   * ("No such file or directory"), else the code's meaning. Absent unless it failed.
   */
  reason?: string;
  /** The size of the input file. */
  bytes: number;
  /**
   * From the opening of the input until the output is in place (the markup of a small file is
   * written while the next one converts, so the times of files overlap).
   */
  seconds: number;
}

export interface ConvertManyOptions {
  /**
   * Worker threads to use, from 1 to 4096: at most 4 by default, and never more than the CPUs
   * this process may use or the files to convert (each thread holds an instance of the module).
   */
  workers?: number;
  /**
   * The UTF-8 form of the markup (vintrel_utf8): the same tags, with the text and the font
   * names decoded into UTF-8 by the document's code page or the font's charset, and each \\u
   * character in place of its fallback.
   */
  utf8?: boolean;
}

export interface ConvertFolderOptions extends ConvertManyOptions {
  /** Replaces a final ".rtf" (in any case) of each name, or is appended: ".txt" by default. */
  suffix?: string;
  /** Leaves outputs that are not older than their inputs as they are (status "skipped"). */
  skipExisting?: boolean;
}

/**
 * A batch that convertMany refused before writing anything: two outputs that are one file,
 * an output that is an input, a suffix holding a path separator, an output folder that cannot
 * be one. The message is the command-line tool's lines, also given one by one.
 */
export class BatchRefused extends Error {
  readonly lines: readonly string[];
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
 * written to a temporary file beside it and renamed when it is done; an input that cannot be
 * opened, a failed read or write leave no output (nor a folder for it), and a fault of the
 * document keeps what was written up to it, dated a second before its input. Rejects with a
 * BatchRefused, before anything is written, two pairs with one output (ignoring ASCII case,
 * or one file through links) and an output that is one of the inputs. A thread that fails, or
 * an interrupt (SIGINT), starts no further file; the running ones finish or are removed, then
 * the promise rejects (after an interrupt, the process then ends by it unless the program
 * listens for SIGINT itself).
 */
export function convertMany(
  pairs: Iterable<readonly [PathLike, PathLike] | { input: PathLike; output: PathLike }>,
  options?: ConvertManyOptions,
): Promise<BatchReport[]>;
/**
 * Converts files and the .rtf files under folders (in any case, in byte order, links to
 * folders not followed) into outputFolder, as the command-line tool's -o does: x.rtf into
 * outputFolder/x.txt, a folder's sub-folders kept. Also rejects an output folder that a file
 * stands in the way of, and removes the temporaries that ended runs of this host left in the
 * folders it writes.
 */
export function convertMany(inputs: Iterable<PathLike>, outputFolder: PathLike, options?: ConvertFolderOptions): Promise<BatchReport[]>;

export interface ConvertStreamOptions {
  /** End with a VintrelError, after the markup, for a result other than 0. */
  check?: boolean;
  highWaterMark?: number;
  /**
   * The UTF-8 form of the markup (vintrel_utf8): the same tags, with the text and the font
   * names decoded into UTF-8 by the document's code page or the font's charset, and each \\u
   * character in place of its fallback.
   */
  utf8?: boolean;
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
