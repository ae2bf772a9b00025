// Run by npm before it packs (prepack): refuses a tarball without the WebAssembly module, which
// the CMake build of the project puts into dist/ (see README.md).
import { existsSync, statSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

const dist = join(dirname(fileURLToPath(import.meta.url)), '..', 'dist');
const needed = ['vintrel-simd.wasm', 'vintrel-scalar.wasm', 'vintrel-module.cjs', 'vintrel-module.mjs', 'result-codes.cjs', 'result-codes.mjs', 'core.mjs'];
const missing = needed.filter((name) => !existsSync(join(dist, name)) || statSync(join(dist, name)).size === 0);
if (missing.length > 0) {
  console.error(`vintrel: dist/ lacks ${missing.join(', ')}: build the WebAssembly module first`);
  console.error('  cmake -S .. -B ../build-wasm -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/emscripten.cmake && cmake --build ../build-wasm');
  process.exit(1);
}
