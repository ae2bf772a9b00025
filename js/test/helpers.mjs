// What the tests share: the places of the source tree, the shared documents beside it, the
// native tool to hold the WebAssembly build against, and the list of skipped checks for CI.
import { appendFileSync, existsSync, mkdtempSync, readdirSync, rmSync, statSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

export const packageRoot = resolve(dirname(fileURLToPath(import.meta.url)), '..');
export const projectRoot = resolve(packageRoot, '..');
export const shared = process.env.VINTREL_SHARED || resolve(projectRoot, '..', 'shared');
export const conformance = join(shared, 'conformance');
export const corpus = join(shared, 'corpus');
/** The native command-line tool of the README's build, or the one VINTREL_NATIVE_CONVERT names. */
export const nativeConvert = process.env.VINTREL_NATIVE_CONVERT || join(projectRoot, 'build', 'vintrel-convert');

/**
 * The reason a check cannot run when path is missing, or false; CI lists the reason. With
 * CI=true (as CI runs) nothing a test needs may be missing: it throws, naming what is missing.
 */
export function needs(path, what, check) {
  if (existsSync(path)) return false;
  const reason = `${what} not found at ${path}`;
  if (process.env.CI === 'true') throw new Error(`in CI this check may not be skipped: js ${check}: ${reason}`);
  if (process.env.VINTREL_CI_SKIPS) appendFileSync(process.env.VINTREL_CI_SKIPS, `js ${check}: ${reason}\n`);
  return reason;
}

/** The reason when condition holds, or false; CI lists the reason. */
export function skipWhen(condition, reason, check) {
  if (!condition) return false;
  if (process.env.VINTREL_CI_SKIPS) appendFileSync(process.env.VINTREL_CI_SKIPS, `js ${check}: ${reason}\n`);
  return reason;
}

/** Every file under folder whose name ends in .rtf, in sorted order. */
export function rtfFiles(folder) {
  const found = [];
  const walk = (at) => {
    for (const name of readdirSync(at).sort()) {
      const path = join(at, name);
      if (statSync(path).isDirectory()) walk(path);
      else if (name.toLowerCase().endsWith('.rtf')) found.push(path);
    }
  };
  walk(folder);
  return found;
}

/** A new empty folder, removed after the tests of the file that made it. */
export function scratch(t, name) {
  const folder = mkdtempSync(join(tmpdir(), `vintrel-js-${name}-`));
  t.after(() => rmSync(folder, { recursive: true, force: true }));
  return folder;
}

/** Where two byte arrays first differ, with some context, for a failure message. */
export function firstDifference(actual, expected) {
  const length = Math.min(actual.length, expected.length);
  let at = 0;
  while (at < length && actual[at] === expected[at]) ++at;
  if (at === length && actual.length === expected.length) return null;
  const around = (bytes) => JSON.stringify(Buffer.from(bytes.subarray(Math.max(0, at - 30), at + 30)).toString('latin1'));
  return `lengths ${actual.length} and ${expected.length}, first difference at byte ${at}: ${around(actual)} against ${around(expected)}`;
}

export const builds = ['simd', 'scalar'];
