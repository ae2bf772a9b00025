// convertMany: the results of the worker threads against single conversions, the checks made
// before anything is written, and what a failed file leaves behind.
import assert from 'node:assert/strict';
import { existsSync, mkdirSync, readdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { describe, test } from 'node:test';
import { convertFile, convertMany, resultCodes } from '../index.mjs';
import { corpus, needs, packageRoot, rtfFiles, scratch, skipWhen } from './helpers.mjs';

/** Small documents that differ with n; three in four fail after some text. */
function document(n) {
  const ending = ['end}', 'open', 'end}}', "\\'4g}"][n % 4];
  return `{\\rtf1 doc ${n} \\b bold\\b0  \\i ${n * 7919}\\i0\\par ${'x'.repeat(n % 13)}${ending}`;
}

/** Every file under folder, relative, for checking that no temporary file stays behind. */
function listing(folder) {
  return readdirSync(folder, { recursive: true }).map(String).sort();
}

describe('convertMany', () => {
  test('gives the same codes and bytes as single calls, on any number of workers', async (t) => {
    const folder = scratch(t, 'pool');
    const inputs = [];
    for (let n = 0; n < 60; ++n) {
      const input = join(folder, `in-${n}.rtf`);
      writeFileSync(input, document(n));
      inputs.push(input);
    }
    inputs.push(join(folder, 'missing.rtf'));
    const single = inputs.map((input, n) => {
      const output = join(folder, `single-${n}.txt`);
      return { ...convertFile(input, output), output };
    });
    for (const workers of [1, 3, 8]) {
      const pairs = inputs.map((input, n) => [input, join(folder, `w${workers}`, 'sub', `out-${n}.txt`)]);
      const reports = await convertMany(pairs, { workers });
      assert.equal(reports.length, pairs.length);
      reports.forEach((report, n) => {
        const expected = single[n];
        assert.equal(report.input, pairs[n][0]);
        assert.equal(report.output, pairs[n][1]);
        assert.equal(report.result, expected.code, `${report.input} on ${workers} workers`);
        assert.equal(report.name, expected.name);
        assert.equal(report.status, expected.code === 0 ? 'converted' : 'failed');
        // The keys of the tool's --report: no reason for a success; the system's for an
        // input that cannot be opened.
        assert.deepEqual(Object.keys(report), ['input', 'output', 'status', 'result', 'name', ...(expected.code === 0 ? [] : ['reason']), 'bytes', 'seconds']);
        if (expected.code !== 0) assert.equal(report.reason, expected.code === 8 ? 'No such file or directory' : resultCodes[expected.code].meaning);
        assert.equal(report.bytes, existsSync(report.input) ? readFileSync(report.input).length : 0);
        assert.ok(report.seconds >= 0);
        if (expected.code === 8) assert.equal(existsSync(report.output), false);
        else assert.deepEqual(readFileSync(report.output), readFileSync(expected.output));
      });
      assert.deepEqual(
        listing(join(folder, `w${workers}`, 'sub')),
        reports.filter((r) => r.result !== 8).map((r) => r.output.split('/').at(-1)).sort(),
        'a temporary file was left behind',
      );
    }
  });

  test('holds the corpus to single calls', { skip: needs(corpus, 'the shared corpus', 'convertMany over the corpus') }, async (t) => {
    const folder = scratch(t, 'pool-corpus');
    const files = rtfFiles(corpus).slice(0, 120);
    const reports = await convertMany(files.map((file, n) => [file, join(folder, `${n}.txt`)]), { workers: 4 });
    reports.forEach((report, n) => {
      const single = join(folder, `${n}.single`);
      assert.equal(report.result, convertFile(files[n], single).code);
      assert.deepEqual(readFileSync(report.output), readFileSync(single), files[n]);
    });
  });

  const refused = [
    { what: 'two outputs that differ only in case', pairs: (f) => [[join(f, 'a.rtf'), join(f, 'out', 'X.txt')], [join(f, 'b.rtf'), join(f, 'out', 'x.txt')]], message: /would both write .*equal ignoring case/ },
    { what: 'one output given twice by different names', pairs: (f) => [[join(f, 'a.rtf'), join(f, 'out', 'x.txt')], [join(f, 'b.rtf'), join(f, 'out', '..', 'out', 'x.txt')]], message: /would both write/ },
    { what: 'an output that is an input by name', pairs: (f) => [[join(f, 'a.rtf'), join(f, 'out', 'x.txt')], [join(f, 'b.rtf'), join(f, 'A.rtf')]], message: /names the input/ },
    { what: 'an output that is an input by a link', pairs: (f) => [[join(f, 'a.rtf'), join(f, 'out', 'x.txt')], [join(f, 'b.rtf'), join(f, 'link.txt')]], message: /is the same file as the input/ },
  ];
  for (const c of refused) {
    test(`refuses ${c.what} before writing anything`, async (t) => {
      const folder = scratch(t, 'refused');
      writeFileSync(join(folder, 'a.rtf'), document(0));
      writeFileSync(join(folder, 'b.rtf'), document(4));
      const { symlinkSync } = await import('node:fs');
      symlinkSync(join(folder, 'a.rtf'), join(folder, 'link.txt'));
      const before = listing(folder);
      await assert.rejects(convertMany(c.pairs(folder), { workers: 2 }), c.message);
      assert.deepEqual(listing(folder), before);
      assert.equal(readFileSync(join(folder, 'a.rtf'), 'latin1'), document(0));
    });
  }

  test('writes nothing of a refused batch, though its files convert while it is checked', async (t) => {
    // The thread is warm from an earlier batch and converts at once, while the check (slowed
    // here, each of its stats) runs on the calling thread: only its verdict may let a write
    // through. The last pair collides with the first.
    const folder = scratch(t, 'checked');
    const pairs = [];
    for (let n = 0; n < 300; ++n) {
      writeFileSync(join(folder, `${n}.rtf`), document(n));
      pairs.push([join(folder, `${n}.rtf`), join(folder, 'out', `${n}.txt`)]);
    }
    pairs.push([join(folder, '1.rtf'), join(folder, 'out', '0.txt')]);
    writeFileSync(join(folder, 'warm.rtf'), document(0));
    writeFileSync(join(folder, 'pairs.json'), JSON.stringify(pairs));
    const script = `
      const fs = require('node:fs');
      const v = require(${JSON.stringify(join(packageRoot, 'index.cjs'))});
      v.convertMany([['warm.rtf', 'warm/warm.txt']], { workers: 1 }).then(async () => {
        const statSync = fs.statSync;
        fs.statSync = function (...given) {
          for (const until = process.hrtime.bigint() + 50000n; process.hrtime.bigint() < until; );
          return statSync.apply(this, given);
        };
        const refusal = await v.convertMany(require('./pairs.json'), { workers: 1 }).then(() => null, (error) => error.name);
        fs.statSync = statSync;
        console.log(JSON.stringify({ refusal, written: fs.existsSync('out') ? fs.readdirSync('out') : [] }));
      });`;
    const { execFileSync } = await import('node:child_process');
    const { refusal, written } = JSON.parse(execFileSync(process.execPath, ['-e', script], { cwd: folder, encoding: 'utf8' }));
    assert.equal(refusal, 'BatchRefused');
    assert.deepEqual(written, []);
  });

  test('rejects, and the process goes on, when a worker thread fails as it starts', async (t) => {
    // A preload, which worker threads inherit, that throws in them: the thread fails before
    // it has taken a file.
    const folder = scratch(t, 'fails-to-start');
    writeFileSync(join(folder, 'a.rtf'), document(0));
    writeFileSync(join(folder, 'fail.cjs'), `if (!require('node:worker_threads').isMainThread) throw new Error('no thread today');`);
    const script = `
      const v = require(${JSON.stringify(join(packageRoot, 'index.cjs'))});
      v.convertMany([['a.rtf', 'out/a.txt']], { workers: 1 }).then(
        () => console.log(JSON.stringify({ settled: 'resolved' })),
        (error) => console.log(JSON.stringify({ settled: 'rejected', message: error.message })));`;
    const { spawnSync } = await import('node:child_process');
    const ran = spawnSync(process.execPath, ['--require', './fail.cjs', '-e', script], { cwd: folder, encoding: 'utf8' });
    assert.equal(ran.status, 0, ran.stderr);
    assert.deepEqual(JSON.parse(ran.stdout), { settled: 'rejected', message: 'no thread today' });
    assert.equal(existsSync(join(folder, 'out')), false);
  });

  test('converts again a small input replaced while it converts, up to a limit', async (t) => {
    // In the worker thread, each read of b.rtf renames another document over it once the bytes
    // are read (a preload, which worker threads inherit): the markup read is then of neither
    // the name's old nor its new version until a later read finds the same file under it.
    // b.rtf comes first of many (its markup put in place by the writing thread) or last (by
    // the worker itself).
    const folder = scratch(t, 'replaced');
    const others = [];
    for (let n = 0; n < 40; ++n) {
      writeFileSync(join(folder, `${n}.rtf`), document(4 * n));
      others.push([`${n}.rtf`, `out/${n}.txt`]);
    }
    writeFileSync(join(folder, 'b.rtf'), '{\\rtf1 old}');
    writeFileSync(join(folder, 'replace.cjs'), `
      const fs = require('node:fs');
      const { isMainThread } = require('node:worker_threads');
      const times = Number(process.env.REPLACE_TIMES);
      if (!isMainThread) {
        const opened = new Map();
        const { openSync, readSync } = fs;
        let replaced = 0;
        fs.openSync = function (file, ...rest) {
          const descriptor = openSync.call(this, file, ...rest);
          opened.set(descriptor, String(file));
          return descriptor;
        };
        fs.readSync = function (descriptor, ...rest) {
          const count = readSync.call(this, descriptor, ...rest);
          const name = opened.get(descriptor) || '';
          if (name.endsWith('b.rtf') && count > 0 && replaced < times) {
            ++replaced;
            fs.writeFileSync(name + '.new', '{\\\\rtf1 new ' + replaced + '}');
            fs.renameSync(name + '.new', name);
          }
          return count;
        };
      }`);
    const { execFileSync } = await import('node:child_process');
    for (const first of [true, false]) {
      const pairs = first ? [['b.rtf', 'out/b.txt'], ...others] : [...others, ['b.rtf', 'out/b.txt']];
      const script = `
        const v = require(${JSON.stringify(join(packageRoot, 'index.cjs'))});
        v.convertMany(${JSON.stringify(pairs)}, { workers: 1 }).then((reports) => console.log(JSON.stringify(reports.find((r) => r.input === 'b.rtf').result)));`;
      for (const [times, result, text] of [[1, 0, 'new 1'], [3, 0, 'new 3'], [4, 11, null]]) {
        const what = `b.rtf ${first ? 'first' : 'last'}, replaced ${times} times`;
        const printed = execFileSync(process.execPath, ['--require', './replace.cjs', '-e', script], { cwd: folder, encoding: 'utf8', env: { ...process.env, REPLACE_TIMES: String(times) } });
        assert.equal(JSON.parse(printed), result, what);
        if (text === null) assert.equal(existsSync(join(folder, 'out', 'b.txt')), false, what);
        else assert.match(readFileSync(join(folder, 'out', 'b.txt'), 'latin1'), new RegExp(`${text}$`), what);
        assert.equal(listing(join(folder, 'out')).length, 40 + (text === null ? 0 : 1), `${what}: a temporary stayed or an output is missing`);
        rmSync(join(folder, 'out'), { recursive: true });
        writeFileSync(join(folder, 'b.rtf'), '{\\rtf1 old}');
      }
    }
  });

  test('refuses bad arguments', async () => {
    await assert.rejects(convertMany('a.rtf'), TypeError);
    await assert.rejects(convertMany([[42, 'x.txt']]), TypeError);
    for (const workers of [0, -1, 1.5, 'two', 4097]) await assert.rejects(convertMany([['a.rtf', 'b.txt']], { workers }), RangeError);
    assert.deepEqual(await convertMany([]), []);
  });

  test('reports an output folder it cannot make as 9, and goes on', async (t) => {
    const folder = scratch(t, 'blocked');
    writeFileSync(join(folder, 'a.rtf'), document(0));
    writeFileSync(join(folder, 'file'), 'not a folder');
    mkdirSync(join(folder, 'ok'));
    const reports = await convertMany([
      [join(folder, 'a.rtf'), join(folder, 'file', 'x.txt')],
      [join(folder, 'a.rtf'), join(folder, 'ok', 'y.txt')],
    ]);
    assert.deepEqual(reports.map((r) => r.result), [9, 0]);
    assert.equal(reports[0].reason, `cannot create folder '${join(folder, 'file')}': Not a directory`);
    assert.deepEqual(listing(join(folder, 'ok')), ['y.txt']);
  });

  test('leaves no output for a failed write, where a single call keeps what it wrote', { skip: skipWhen(!existsSync('/bin/bash'), 'no /bin/bash', 'convertMany failed write') }, async (t) => {
    // A child process whose files may not grow past 4 KiB (the signal of that ignored, so
    // that the write fails instead): the document's markup is larger.
    const folder = scratch(t, 'limit');
    writeFileSync(join(folder, 'a.rtf'), `{\\rtf1 ${'word '.repeat(20000)}}`);
    const script = `
      const v = require(${JSON.stringify(join(packageRoot, 'index.cjs'))});
      const single = v.convertFile('a.rtf', 'single.txt');
      v.convertMany([['a.rtf', 'many.txt']], { workers: 1 }).then((reports) => console.log(JSON.stringify({ single, reports })));`;
    const { execFileSync } = await import('node:child_process');
    const printed = execFileSync('/bin/bash', ['-c', `trap '' XFSZ; ulimit -f 8; exec "$0" -e "$1"`, process.execPath, script], { cwd: folder, encoding: 'utf8' });
    const { single, reports } = JSON.parse(printed);
    assert.equal(single.code, 10);
    assert.equal(reports[0].result, 10);
    assert.equal(reports[0].status, 'failed');
    assert.deepEqual(listing(folder), ['a.rtf', 'single.txt']);
    assert.ok(readFileSync(join(folder, 'single.txt')).length > 0);
  });

  test('runs no more threads than CPUs, however many workers are asked for', async (t) => {
    // Each thread is an engine and an instance of the module: 300 of them took 2.7 GB.
    const folder = scratch(t, 'cap');
    const pairs = [];
    for (let n = 0; n < 40; ++n) {
      writeFileSync(join(folder, `${n}.rtf`), document(n));
      pairs.push([join(folder, `${n}.rtf`), join(folder, 'out', `${n}.txt`)]);
    }
    writeFileSync(join(folder, 'pairs.json'), JSON.stringify(pairs));
    const script = `
      const threads = require('node:worker_threads');
      let made = 0;
      const Original = threads.Worker;
      threads.Worker = class extends Original { constructor(...given) { super(...given); ++made; } };
      const v = require(${JSON.stringify(join(packageRoot, 'index.cjs'))});
      v.convertMany(require('./pairs.json'), { workers: 300 }).then((reports) => console.log(JSON.stringify({ made, cpus: require('node:os').availableParallelism(), converted: reports.length })));`;
    const { execFileSync } = await import('node:child_process');
    const { made, cpus, converted } = JSON.parse(execFileSync(process.execPath, ['-e', script], { cwd: folder, encoding: 'utf8' }));
    assert.equal(converted, 40);
    assert.ok(made >= 1 && made <= Math.min(cpus, 40), `${made} threads on ${cpus} CPUs`);
  });

  test('a thread that dies stops the batch: the others finish their files, and no temporary stays', async (t) => {
    // The thread converting the large file is ended once its temporary exists; before, the
    // other threads were ended mid-file too and their temporaries stayed.
    const folder = scratch(t, 'dies');
    writeFileSync(join(folder, 'large.rtf'), `{\\rtf1 ${'word '.repeat(4 << 20)}}`);
    const pairs = [[join(folder, 'large.rtf'), join(folder, 'out', 'large.txt')]];
    for (let n = 0; n < 200; ++n) {
      writeFileSync(join(folder, `${n}.rtf`), document(n));
      pairs.push([join(folder, `${n}.rtf`), join(folder, 'out', `${n}.txt`)]);
    }
    writeFileSync(join(folder, 'pairs.json'), JSON.stringify(pairs));
    const script = `
      const fs = require('node:fs');
      const threads = require('node:worker_threads');
      const Original = threads.Worker;
      threads.Worker = class extends Original {
        postMessage(message) {
          super.postMessage(message);
          if (!message.jobs || !message.jobs.some((job) => job.input.endsWith('large.rtf'))) return;
          const wait = () => {
            if (fs.existsSync('out') && fs.readdirSync('out').some((name) => name.startsWith('.large.txt.vintrel-tmp.'))) this.terminate();
            else setImmediate(wait);
          };
          wait();
        }
      };
      const v = require(${JSON.stringify(join(packageRoot, 'index.cjs'))});
      v.convertMany(require('./pairs.json'), { workers: 2 }).then(
        () => console.log(JSON.stringify({ settled: 'resolved' })),
        (error) => console.log(JSON.stringify({ settled: 'rejected', message: error.message })));`;
    const { execFileSync } = await import('node:child_process');
    const outcome = JSON.parse(execFileSync(process.execPath, ['-e', script], { cwd: folder, encoding: 'utf8', timeout: 120000 }));
    assert.equal(outcome.settled, 'rejected');
    assert.match(outcome.message, /worker thread stopped/);
    const left = listing(join(folder, 'out'));
    assert.deepEqual(left.filter((name) => name.includes('.vintrel-tmp.')), [], 'a temporary stayed');
    assert.ok(!left.includes('large.txt'));
    assert.ok(left.length < 200, 'files were started after the thread died');
    for (const name of left) {
      const n = Number.parseInt(name, 10);
      convertFile(join(folder, `${n}.rtf`), join(folder, 'single.txt'));
      assert.deepEqual(readFileSync(join(folder, 'out', name)), readFileSync(join(folder, 'single.txt')), `${name} is not whole`);
    }
  });
});
