// vintrel in browsers and other runtimes with fetch: load() compiles the module (the SIMD build
// where the runtime has SIMD, otherwise the scalar one) and gives convert(). A conversion runs
// on the calling thread, so a page converts in a Web Worker; see web/ in the project.
import createModule from './dist/vintrel-module.mjs';
import codes from './dist/result-codes.mjs';
import { VintrelError, instantiate, simdSupported } from './dist/core.mjs';

export { VintrelError };

/** The library's result codes, in the order of their numbers. */
export const resultCodes = Object.freeze(codes.map(({ code, name, meaning }) => Object.freeze({ code, name, meaning })));

async function compile(wasm) {
  if (wasm instanceof WebAssembly.Module) return wasm;
  if (wasm instanceof ArrayBuffer || ArrayBuffer.isView(wasm)) return WebAssembly.compile(wasm);
  const response = wasm instanceof Response ? wasm : await fetch(wasm);
  if (!response.ok) throw new Error(`vintrel: cannot load ${response.url}: ${response.status}`);
  if (typeof WebAssembly.compileStreaming === 'function' && response.headers.get('content-type') === 'application/wasm') {
    return WebAssembly.compileStreaming(response);
  }
  return WebAssembly.compile(await response.arrayBuffer());
}

/**
 * Loads the module. options.wasm: the .wasm to use, as a URL, a Response, its bytes or a
 * compiled WebAssembly.Module (default: the package's own, beside this file); options.variant:
 * "simd" or "scalar" for the package's own (default: by the runtime's support for SIMD).
 */
export async function load(options = {}) {
  const variant = options.variant || (simdSupported() ? 'simd' : 'scalar');
  const wasm = options.wasm || new URL(`./dist/vintrel-${variant}.wasm`, import.meta.url);
  const { converter } = await instantiate(createModule, await compile(wasm), codes);
  return {
    variant: options.wasm ? 'given' : variant,
    resultCodes,
    convert: (data, convertOptions) => converter.convert(data, convertOptions),
  };
}
