// The rules of converting many files, tests/batch-rules.json, run against convertMany on real
// files: each case builds its tree in a new folder, calls convertMany there in a process of
// its own, and checks what the table says must hold. Cases the table marks as the tool's
// alone (a report, a list of inputs) are left out; cases it skips for "js" say why.
import assert from 'node:assert/strict';
import { spawn, spawnSync } from 'node:child_process';
import { chownSync, existsSync, linkSync, lstatSync, mkdirSync, readdirSync, readFileSync, readlinkSync, renameSync, rmSync, statSync, symlinkSync, chmodSync, utimesSync, writeFileSync } from 'node:fs';
import { hostname } from 'node:os';
import { dirname, join } from 'node:path';
import { describe, test } from 'node:test';
import { convertFile } from '../index.mjs';
import { packageRoot, projectRoot, scratch, skipWhen } from './helpers.mjs';

const rules = JSON.parse(readFileSync(join(projectRoot, 'tests', 'batch-rules.json'), 'utf8'));
const caller = join(packageRoot, 'test', 'support', 'batch-call.cjs');
const host = Array.from(Buffer.from(hostname()), (byte) => (/[A-Za-z0-9._-]/.test(String.fromCharCode(byte)) ? String.fromCharCode(byte) : '_')).join('');
const dead = spawnSync(process.execPath, ['-e', '0']).pid;
const tempMark = '.vintrel-tmp.';

function documentText(name) {
  return rules.documents[name].replace('@big@', 'word '.repeat(40000)).replace('@large@', 'word '.repeat((32 << 20) / 5));
}

function stamp(name) {
  return name.replaceAll('{host}', host).replaceAll('{dead}', String(dead)).replaceAll('{live}', String(process.pid));
}

/** Every path under folder (folders with a final '/'), with the bytes of each file. */
function snapshot(folder) {
  const seen = {};
  const visit = (at, relative) => {
    for (const entry of readdirSync(at, { withFileTypes: true })) {
      const name = relative + entry.name;
      if (entry.isDirectory()) {
        seen[`${name}/`] = null;
        visit(join(at, entry.name), `${name}/`);
      } else if (entry.isSymbolicLink()) seen[name] = `-> ${readlinkSync(join(at, entry.name))}`;
      else seen[name] = readFileSync(join(at, entry.name)).toString('hex');
    }
  };
  visit(folder, '');
  return seen;
}

function build(folder, c) {
  for (const [name, document] of Object.entries(c.files || {})) {
    const file = join(folder, name);
    if (document === null) mkdirSync(file, { recursive: true });
    else {
      mkdirSync(dirname(file), { recursive: true });
      writeFileSync(file, documentText(document));
    }
  }
  for (const [name, target] of Object.entries(c.links || {})) {
    mkdirSync(dirname(join(folder, name)), { recursive: true });
    symlinkSync(target, join(folder, name));
  }
  for (const [name, target] of Object.entries(c.hardlinks || {})) linkSync(join(folder, target), join(folder, name));
  for (const [name, temporary] of Object.entries(c.stale || {})) {
    mkdirSync(dirname(join(folder, stamp(name))), { recursive: true });
    writeFileSync(join(folder, stamp(name)), temporary);
  }
}

/** The input each output of the plan is made from. */
function inputOf(c, output) {
  const pair = (c.plan || []).find(([, planned]) => planned === output);
  assert.ok(pair, `${output} is in no pair of the plan`);
  return pair[0];
}

function prepareExisting(folder, c) {
  for (const [output, age] of Object.entries(c.existing || {})) {
    const file = join(folder, output);
    mkdirSync(dirname(file), { recursive: true });
    writeFileSync(file, 'old output');
    const input = statSync(join(folder, inputOf(c, output))).mtimeMs / 1000;
    const when = age === 'fresh' ? input + 10 : input - 10;
    utimesSync(file, when, when);
  }
}

/** Runs the call in a process of its own; `during` acts once the input's temporary exists. */
function run(folder, c, skipExisting) {
  // Permissions do not bind root: a case that needs them runs as nobody, in a tree of its own.
  const asNobody = c.modes && process.getuid && process.getuid() === 0 ? { uid: 65534, gid: 65534 } : {};
  const call = { inputs: c.inputs, output: c.output || 'out', suffix: c.suffix === undefined ? '.txt' : c.suffix, skipExisting, workers: c.workers || 1 };
  const limit = c.write_limit ? `trap '' XFSZ; ulimit -f ${Math.floor(c.write_limit / 1024)}; ` : '';
  const child = spawn('/bin/bash', ['-c', `${limit}exec "$0" "$1" "$2"`, process.execPath, caller, JSON.stringify(call)], { cwd: folder, stdio: ['ignore', 'pipe', 'inherit'], ...asNobody });
  let printed = '';
  child.stdout.on('data', (chunk) => (printed += chunk));
  const ended = new Promise((resolve) => child.on('close', (code, signal) => resolve({ code, signal })));
  const during = c.during ? act(folder, c, child, ended) : Promise.resolve();
  return Promise.all([ended, during]).then(([{ code, signal }]) => ({ code, signal, given: printed ? JSON.parse(printed) : null }));
}

/** Waits for the temporary of the input's output (polled: a file's presence is the event). */
async function act(folder, c, child, ended) {
  const output = join(folder, c.plan.find(([input]) => input === c.during.input)[1]);
  const prefix = `.${output.split('/').at(-1)}${tempMark}`;
  let over = false;
  ended.then(() => (over = true));
  const limit = Date.now() + 60000;
  for (;;) {
    let names = [];
    try {
      names = readdirSync(dirname(output));
    } catch {
      // Not made yet.
    }
    if (names.some((name) => name.startsWith(prefix))) break;
    assert.ok(!over, `the run ended before ${c.during.input} was converted`);
    assert.ok(Date.now() < limit, `no temporary of ${output} appeared within 60 s`);
    await new Promise((resolve) => setImmediate(resolve));
  }
  const input = join(folder, c.during.input);
  if (c.during.replace) {
    const replacement = `${input}.new`;
    writeFileSync(replacement, documentText(c.during.replace));
    const old = statSync(input).mtimeMs / 1000 - 10;
    utimesSync(replacement, old, old);
    renameSync(replacement, input);
  }
  if (c.during.interrupt) child.kill('SIGINT');
}

function conversionOf(folder, input) {
  const single = join(folder, '..', `single-${Math.random().toString(16).slice(2)}`);
  convertFile(join(folder, input), single);
  const bytes = readFileSync(single);
  rmSync(single);
  return bytes;
}

function checkOutcome(folder, c, output, [code, what], reported) {
  const file = join(folder, output);
  const isFile = existsSync(file) && statSync(file).isFile();
  if (reported !== undefined && what !== 'skipped') assert.equal(reported?.result, code, `the code of ${output}`);
  if (what === 'skipped') {
    if (reported !== undefined) assert.equal(reported?.status ?? 'skipped', 'skipped', `${output} is skipped`);
    assert.equal(readFileSync(file, 'latin1'), 'old output', `${output} is left as it was`);
    return;
  }
  if (what === 'absent' || (what === 'whole-or-absent' && !isFile)) {
    assert.ok(!isFile, `${output} must be absent`);
    return;
  }
  const input = join(folder, inputOf(c, output));
  assert.ok(isFile, `${output} must be kept`);
  const age = (statSync(input).mtimeMs - statSync(file).mtimeMs) / 1000;
  if (what === 'current') {
    if (age < 0.5) assert.deepEqual(readFileSync(file), conversionOf(folder, inputOf(c, output)), `${output} is the conversion of the input as it is now`);
    return;
  }
  assert.deepEqual(readFileSync(file), conversionOf(folder, inputOf(c, output)), `the bytes of ${output}`);
  if (what === 'older') assert.ok(age >= 0.5, `${output} must be dated before its input (by ${age} s)`);
  else assert.ok(age <= 0, `${output} must not be older than its input (by ${age} s)`);
}

function temporariesLeft(folder) {
  return Object.keys(snapshot(folder)).filter((name) => name.includes(tempMark));
}

/** Runs case c in folder, where its tree is built, and checks what it must leave. */
async function runCase(folder, c) {
  if (c.modes && process.getuid && process.getuid() === 0) {
    const give = (at) => {
      chownSync(at, 65534, 65534);
      if (lstatSync(at).isDirectory()) for (const name of readdirSync(at)) give(join(at, name));
    };
    give(dirname(folder));
  }
  for (const [name, mode] of Object.entries(c.modes || {})) chmodSync(join(folder, name), Number.parseInt(mode, 8));
  const before = snapshot(folder);
  const { signal, given } = await run(folder, c, Boolean(c.skip_existing));
  assert.ok(!given || !given.error, given && given.error);
  if (c.refused) {
    assert.deepEqual(given && given.refused, c.refused);
    assert.deepEqual(snapshot(folder), before, 'a refused batch wrote or created something');
    return;
  }
  let reports = null;
  if (c.during && c.during.interrupt) {
    assert.equal(signal, 'SIGINT', 'the interrupt ends the process as it would have');
  } else {
    assert.ok(given && given.reports, `no reports: ${JSON.stringify(given)}`);
    reports = given.reports;
    assert.deepEqual(reports.map((r) => [r.input, r.output]), c.plan);
  }
  const byOutput = new Map((reports || []).map((r) => [r.output, r]));
  for (const [output, outcome] of Object.entries(c.outcomes || {})) checkOutcome(folder, c, output, outcome, reports === null ? undefined : byOutput.get(output));
  for (const name of c.absent || []) assert.ok(!existsSync(join(folder, name)), `${name} must not exist`);
  for (const name of c.unchanged || []) assert.equal(snapshot(folder)[name], before[name], `${name} changed`);
  for (const name of c.removed || []) assert.ok(!existsSync(join(folder, stamp(name))), `${stamp(name)} must be removed`);
  for (const name of c.kept || []) assert.ok(existsSync(join(folder, stamp(name))), `${stamp(name)} must be kept`);
  assert.deepEqual(temporariesLeft(folder).sort(), (c.kept || []).map(stamp).filter((n) => n.includes(tempMark)).sort(), 'temporaries left');
  if (c.resume) {
    for (const name of c.resume.touch || []) {
      const when = statSync(join(folder, name)).mtimeMs / 1000 + 10;
      utimesSync(join(folder, name), when, when);
    }
    for (const [name, document] of Object.entries(c.resume.replace || {})) {
      const when = statSync(join(folder, name)).mtimeMs / 1000 + 10;
      writeFileSync(join(folder, name), documentText(document));
      utimesSync(join(folder, name), when, when);
    }
    for (const name of c.resume.remove || []) rmSync(join(folder, name));
    const again = await run(folder, c, true);
    assert.ok(again.given && again.given.reports, `no reports on resuming: ${JSON.stringify(again.given)}`);
    const converted = again.given.reports.filter((r) => r.status !== 'skipped').map((r) => r.input);
    assert.deepEqual(converted.sort(), [...c.resume.again].sort(), 'the inputs a resume converts again');
  }
}

describe('the batch rules (tests/batch-rules.json) for convertMany', () => {
  for (const c of rules.cases) {
    if (c.tool) continue;
    const skip = (c.skip && c.skip.js) || false;
    test(`${c.group}: ${c.name}`, { skip: skip && skipWhen(true, skip, `batch rule "${c.name}"`) }, async (t) => {
      const folder = join(scratch(t, 'rules'), 'case');
      mkdirSync(folder);
      build(folder, c);
      prepareExisting(folder, c);
      try {
        await runCase(folder, c);
      } finally {
        for (const name of Object.keys(c.modes || {})) chmodSync(join(folder, name), 0o755);
      }
    });
  }
});

