// The memory budget counts the same in every build: a document just inside the native
// library's budget converts in both WebAssembly builds, and the next larger one passes the
// budget in them too (code 2), where a count by the 32-bit module's own sizes let it through.
// The edge is found with the native tool, then held against the module.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { test } from 'node:test';
import { instantiateVariant } from '../lib/node.cjs';
import { builds, nativeConvert, needs, scratch } from './helpers.mjs';

/** One table whose rows copy the 150 cell definitions of the first, with vertical merges. */
function copiedRows(n) {
  let cells = '';
  for (let k = 0; k < 150; ++k) cells += `${k % 3 === 0 ? '\\clvmgf' : '\\clvmrg'}\\cellx${k * 10 + 10}`;
  return Buffer.from(`{\\rtf1 \\trowd${cells}\\intbl a\\cell b\\cell c\\cell\\row\n${'\\intbl x\\cell\\row\n'.repeat(n)}\\pard end\\par}`, 'latin1');
}

/** One table of rows with texts of 1 to 40 bytes and of 12 (short texts are counted apart). */
function textRows(n) {
  let cells = '';
  for (let k = 0; k < 40; ++k) cells += `\\cellx${k * 10 + 10}`;
  const rows = [];
  for (let i = 0; i < n; ++i) rows.push(`\\intbl ${'y'.repeat(1 + (i % 40))}\\cell ${'z'.repeat(12)}\\cell\\row\n`);
  return Buffer.from(`{\\rtf1 {\\fonttbl{\\f0 A font name longer than fifteen;}}\\trowd${cells}\n${rows.join('')}\\pard end\\par}`, 'latin1');
}

const shapes = [
  { what: 'rows that copy their cell definitions', make: copiedRows, guess: 164124 },
  { what: 'rows with short and long cell texts', make: textRows, guess: 346611 },
];

test('a document gives the native code at the edge of the memory budget in both builds', { skip: needs(nativeConvert, 'the native tool (the README test build)', 'memory budget') }, (t) => {
  const folder = scratch(t, 'budget');
  const file = join(folder, 'edge.rtf');
  const native = (bytes) => {
    writeFileSync(file, bytes);
    try {
      execFileSync(nativeConvert, [file, join(folder, 'edge.txt')], { stdio: 'ignore' });
      return 0;
    } catch (error) {
      return error.status;
    }
  };
  const modules = builds.map((variant) => instantiateVariant(variant));
  for (const shape of shapes) {
    // The largest n that converts natively: the guess, or found around it.
    let lo = shape.guess;
    let hi = shape.guess + 1;
    if (native(shape.make(lo)) !== 0 || native(shape.make(hi)) !== 2) {
      lo = 1;
      hi = 4 * shape.guess;
      assert.equal(native(shape.make(hi)), 2, `${shape.what}: ${hi} rows pass the budget natively`);
      while (hi - lo > 1) {
        const mid = Math.floor((lo + hi) / 2);
        if (native(shape.make(mid)) === 0) lo = mid;
        else hi = mid;
      }
    }
    for (const module of modules) {
      assert.equal(module.convert(shape.make(lo)).code, 0, `${shape.what}: ${lo} rows in the ${module.variant} build`);
      assert.equal(module.convert(shape.make(hi)).code, 2, `${shape.what}: ${hi} rows in the ${module.variant} build`);
    }
  }
});
