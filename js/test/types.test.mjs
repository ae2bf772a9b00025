// The TypeScript types of both entry points, checked by compiling a user's file against the
// package as installed (the package resolves itself by its name through node_modules/vintrel).
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdirSync, rmSync, symlinkSync } from 'node:fs';
import { join } from 'node:path';
import { test } from 'node:test';
import { needs, packageRoot, scratch } from './helpers.mjs';

const tsc = join(packageRoot, 'node_modules', 'typescript', 'bin', 'tsc');

test('the types accept what users write and refuse what is wrong', { skip: needs(tsc, 'typescript (npm install in js/)', 'types') || needs(join(packageRoot, 'node_modules', '@types', 'node'), '@types/node (npm install in js/)', 'types') }, (t) => {
  const folder = scratch(t, 'types');
  mkdirSync(join(folder, 'node_modules', '@types'), { recursive: true });
  symlinkSync(packageRoot, join(folder, 'node_modules', 'vintrel'));
  symlinkSync(join(packageRoot, 'node_modules', '@types', 'node'), join(folder, 'node_modules', '@types', 'node'));
  for (const name of ['usage.mts', 'usage.cts', 'tsconfig.json']) symlinkSync(join(packageRoot, 'test', 'types', name), join(folder, name));
  let printed = '';
  try {
    printed = execFileSync(process.execPath, [tsc, '-p', folder], { encoding: 'utf8' });
  } catch (error) {
    assert.fail(`tsc: ${error.stdout}${error.stderr}`);
  }
  assert.equal(printed.trim(), '');
  rmSync(join(folder, 'node_modules', 'vintrel'));
});
