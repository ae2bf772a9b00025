// Types of the vintrel package in browsers.
import type { ConvertOptions, Converted, ResultCode } from './index.cjs';

export type { ConvertOptions, Converted, ResultCode };

export interface LoadOptions {
  /** The .wasm to use (default: the package's own, beside browser.mjs). */
  wasm?: string | URL | Response | ArrayBuffer | ArrayBufferView | WebAssembly.Module;
  /** Which of the package's two builds to load (default: "simd" where the runtime has SIMD). */
  variant?: 'simd' | 'scalar';
}

export interface Vintrel {
  /** The build that was loaded: "simd", "scalar", or "given" for options.wasm. */
  readonly variant: 'simd' | 'scalar' | 'given';
  readonly resultCodes: readonly ResultCode[];
  /** As convert() in Node: bytes in, { code, name, output } out. */
  convert(data: Uint8Array | ArrayBufferView | ArrayBuffer, options?: ConvertOptions): Converted;
}

export const resultCodes: readonly ResultCode[];
export { VintrelError } from './index.cjs';
export function load(options?: LoadOptions): Promise<Vintrel>;
