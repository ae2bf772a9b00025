// The package as users get it: `npm pack`, then `npm install ./vintrel-X.tgz` in a new folder
// with no network, then every entry point and the types of the installed copy; and a pack
// without the WebAssembly module refused.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { cpSync, existsSync, mkdirSync, readdirSync, readFileSync, symlinkSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { test } from 'node:test';
import { convert } from '../index.mjs';
import { packageRoot, projectRoot, scratch } from './helpers.mjs';

const npm = process.env.npm_execpath && process.env.npm_execpath.endsWith('.js') ? [process.execPath, process.env.npm_execpath] : ['npm'];

function run(args, cwd, cache) {
  const [command, ...first] = npm;
  return execFileSync(command, [...first, ...args], {
    cwd,
    encoding: 'utf8',
    stdio: ['ignore', 'pipe', 'pipe'],
    env: { ...process.env, npm_config_cache: cache, npm_config_offline: 'true', npm_config_audit: 'false', npm_config_fund: 'false', npm_config_update_notifier: 'false' },
  });
}

test('npm pack gives a tarball that installs offline in a new folder and converts', (t) => {
  const folder = scratch(t, 'pack');
  const cache = join(folder, 'cache');
  const packed = JSON.parse(run(['pack', '--json', '--pack-destination', folder], packageRoot, cache))[0];
  const names = packed.files.map((file) => file.path).sort();
  for (const needed of ['dist/vintrel-simd.wasm', 'dist/vintrel-scalar.wasm', 'dist/vintrel-module.cjs', 'dist/result-codes.cjs', 'index.cjs', 'index.mjs', 'index.d.cts', 'index.d.mts', 'browser.mjs', 'browser.d.mts', 'package.json', 'README.md']) {
    assert.ok(names.includes(needed), `${needed} is not in the tarball`);
  }
  assert.deepEqual(names.filter((name) => name.startsWith('test/') || name.startsWith('bench/') || name.includes('node_modules')), []);

  const app = join(folder, 'app');
  execFileSync('mkdir', [app]);
  writeFileSync(join(app, 'package.json'), JSON.stringify({ name: 'app', version: '1.0.0', private: true }));
  run(['install', '--no-package-lock', join(folder, packed.filename)], app, cache);

  const sample = join(projectRoot, 'examples', 'sample.rtf');
  const expected = Buffer.from(convert(readFileSync(sample)).output).toString('hex');
  writeFileSync(join(app, 'a.cjs'), `const v = require('vintrel'); process.stdout.write(Buffer.from(v.convert(require('fs').readFileSync(${JSON.stringify(sample)})).output).toString('hex'));`);
  writeFileSync(join(app, 'b.mjs'), `import { convert } from 'vintrel'; import { readFileSync } from 'node:fs'; process.stdout.write(Buffer.from(convert(readFileSync(${JSON.stringify(sample)})).output).toString('hex'));`);
  writeFileSync(
    join(app, 'c.mjs'),
    `import { load } from 'vintrel/browser'; import { readFileSync } from 'node:fs';
     const v = await load({ wasm: readFileSync(new URL(import.meta.resolve('vintrel/vintrel-scalar.wasm'))) });
     process.stdout.write(Buffer.from(v.convert(readFileSync(${JSON.stringify(sample)})).output).toString('hex'));`,
  );
  for (const entry of ['a.cjs', 'b.mjs', 'c.mjs']) {
    assert.equal(execFileSync(process.execPath, [entry], { cwd: app, encoding: 'utf8' }), expected, entry);
  }
  writeFileSync(join(app, 'd.cjs'), "process.stdout.write(String(require('vintrel').default));");
  assert.equal(execFileSync(process.execPath, ['d.cjs'], { cwd: app, encoding: 'utf8' }), 'undefined');

  // The types of the installed copy, from an ES module and from a CommonJS one.
  const tsc = join(packageRoot, 'node_modules', 'typescript', 'bin', 'tsc');
  const nodeTypes = join(packageRoot, 'node_modules', '@types', 'node');
  if (existsSync(tsc) && existsSync(nodeTypes)) {
    mkdirSync(join(app, 'node_modules', '@types'), { recursive: true });
    symlinkSync(nodeTypes, join(app, 'node_modules', '@types', 'node'));
    for (const name of ['usage.mts', 'usage.cts', 'tsconfig.json']) cpSync(join(packageRoot, 'test', 'types', name), join(app, name));
    try {
      execFileSync(process.execPath, [tsc, '-p', app], { encoding: 'utf8' });
    } catch (error) {
      assert.fail(`tsc on the installed package: ${error.stdout}${error.stderr}`);
    }
  }
});

test('npm pack refuses a package without its WebAssembly module', (t) => {
  const folder = scratch(t, 'pack-empty');
  for (const name of ['package.json', 'index.cjs', 'index.mjs', 'index.d.cts', 'index.d.mts', 'browser.mjs', 'browser.d.mts', 'README.md', 'lib', 'scripts']) {
    cpSync(join(packageRoot, name), join(folder, name), { recursive: true });
  }
  assert.throws(
    () => run(['pack', '--pack-destination', folder], folder, join(folder, 'cache')),
    (error) => /dist\/ lacks vintrel-simd\.wasm/.test(error.stderr) && error.status !== 0,
  );
  assert.deepEqual(
    readdirSync(folder).filter((name) => name.endsWith('.tgz')),
    [],
  );
});

test('npm install in the package makes no package-lock.json', (t) => {
  // The package is not installed from a registry yet, and a lock file would stay untracked.
  assert.equal(run(['config', 'get', 'package-lock'], packageRoot, join(scratch(t, 'npm-config'), 'cache')).trim(), 'false');
});
