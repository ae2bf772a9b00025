// The playground page in a real browser: the system's Chromium, headless, driven by
// puppeteer-core, against the page served on 127.0.0.1. A corpus document picked through the
// file input and a document pasted into the box must give the native tool's markup, a bad
// document its result code, and a 50 MB document its result while the page keeps drawing its
// progress. The screenshot is saved for CI (VINTREL_SCREENSHOT, else build-wasm/).
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { closeSync, existsSync, mkdirSync, mkdtempSync, openSync, readFileSync, rmSync, writeSync } from 'node:fs';
import { createRequire } from 'node:module';
import { tmpdir } from 'node:os';
import { delimiter, dirname, join } from 'node:path';
import { after, before, describe, test } from 'node:test';
import { corpus, nativeConvert, needs, projectRoot, scratch } from './helpers.mjs';

const require = createRequire(import.meta.url);

function findChromium() {
  if (process.env.VINTREL_CHROMIUM) return process.env.VINTREL_CHROMIUM;
  for (const folder of (process.env.PATH || '').split(delimiter)) {
    for (const name of ['chromium', 'chromium-browser']) {
      if (folder && existsSync(join(folder, name))) return join(folder, name);
    }
  }
  return join('/usr/bin', 'chromium');
}

function hasPuppeteer() {
  try {
    require.resolve('puppeteer-core');
    return true;
  } catch {
    return false;
  }
}

const chromium = findChromium();
const skip =
  needs(chromium, 'Chromium (apt-get install chromium, or set VINTREL_CHROMIUM)', 'page in a browser') ||
  (hasPuppeteer() ? false : needs(join(projectRoot, 'js', 'node_modules', 'puppeteer-core'), 'puppeteer-core (npm install in js/)', 'page in a browser'));
const skipNative = skip || needs(corpus, 'the shared corpus', 'page against native') || needs(nativeConvert, 'the native vintrel-convert', 'page against native');

function native(file, folder) {
  const out = join(folder, 'native.txt');
  let code = 0;
  try {
    execFileSync(nativeConvert, [file, out], { stdio: 'ignore' });
  } catch (error) {
    code = error.status;
  }
  return { code, bytes: readFileSync(out) };
}

describe('the playground page', { skip }, () => {
  let browser;
  let server;
  let page;
  let profile;

  before(async () => {
    const puppeteer = require('puppeteer-core');
    const { start } = await import('../../web/serve.mjs');
    const served = await start(0);
    server = served.server;
    profile = mkdtempSync(join(tmpdir(), 'vintrel-chromium-'));
    const args = ['--headless', '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking', '--disable-component-update', '--disable-sync', `--user-data-dir=${profile}`];
    if (process.getuid?.() === 0) args.push('--no-sandbox');
    browser = await puppeteer.launch({ executablePath: chromium, headless: true, args, userDataDir: profile });
    page = await browser.newPage();
    await page.setViewport({ width: 1280, height: 900 });
    page.on('pageerror', (error) => console.error('page error:', error.message));
    await page.goto(served.url, { waitUntil: 'load' });
  });

  after(async () => {
    if (browser) await browser.close();
    if (server) await new Promise((resolve) => server.close(resolve));
    if (profile) rmSync(profile, { recursive: true, force: true });
  });

  /** Runs action, then waits for the page to show its next result; returns what it shows. */
  async function nextResult(action) {
    const seen = await page.$eval('[data-testid="result"]', (element) => Number(element.dataset.shown || 0));
    await action();
    await page.waitForFunction((count) => Number(document.querySelector('[data-testid="result"]').dataset.shown || 0) > count, { timeout: 120000 }, seen);
    return page.evaluate(async () => {
      const result = document.querySelector('[data-testid="result"]');
      const markup = document.querySelector('[data-testid="markup"]');
      const link = document.querySelector('[data-testid="download"]');
      const bytes = new Uint8Array(await (await fetch(link.href)).arrayBuffer());
      let hex = '';
      for (const byte of bytes) hex += byte.toString(16).padStart(2, '0');
      return { code: Number(result.dataset.code), name: result.dataset.name, text: result.textContent, markup: markup.textContent, codepage: markup.dataset.codepage, download: hex };
    });
  }

  async function decoded(bytes, label) {
    return page.evaluate((hex, name) => new TextDecoder(name).decode(new Uint8Array(hex.match(/../g)?.map((pair) => parseInt(pair, 16)) ?? [])), bytes.toString('hex'), label);
  }

  async function pick(file) {
    const input = await page.$('[data-testid="file"]');
    return nextResult(() => input.uploadFile(file));
  }

  const documents = [
    'AbiWord_abiword-testsuite_9218-bullet_in_table.abw.exp.raw.rtf',
    'c00kiemon5ter_rtf2latex2e_russian-short.rtf',
  ];
  for (const name of documents) {
    test(`shows the native markup of ${name} picked through the file input`, { skip: skipNative }, async (t) => {
      const file = join(corpus, 'public', name);
      const expected = native(file, scratch(t, 'page'));
      const shown = await pick(file);
      assert.equal(shown.code, expected.code);
      assert.equal(shown.download, expected.bytes.toString('hex'), 'the download differs from the native output');
      assert.equal(shown.markup, await decoded(expected.bytes, shown.codepage), 'the markup shown differs');
    });
  }

  test('decodes the markup by the code page the document names', { skip: skipNative }, async () => {
    const shown = await pick(join(corpus, 'public', 'c00kiemon5ter_rtf2latex2e_russian-short.rtf'));
    assert.equal(shown.codepage, 'windows-1251');
    assert.match(shown.markup, /[\u0410-\u044f]/, 'no Cyrillic letter in the markup shown');
  });

  test('shows the native markup of a pasted document', { skip: skipNative }, async (t) => {
    const file = join(corpus, 'public', 'AbiWord_abiword-testsuite_10177-symptoms.abw.exp.raw.rtf');
    const expected = native(file, scratch(t, 'paste'));
    const source = readFileSync(file, 'latin1');
    const shown = await nextResult(() =>
      page.$eval('[data-testid="source"]', (box, text) => {
        box.value = text;
        box.dispatchEvent(new Event('input', { bubbles: true }));
      }, source),
    );
    assert.equal(shown.code, expected.code);
    assert.equal(shown.download, expected.bytes.toString('hex'));
    assert.equal(shown.markup, await decoded(expected.bytes, shown.codepage));
  });

  const paste = (text) =>
    nextResult(() =>
      page.$eval('[data-testid="source"]', (box, value) => {
        box.value = value;
        box.dispatchEvent(new Event('input', { bubbles: true }));
      }, text),
    );

  const bad = [
    { document: '{\\rtf1 still {\\b open', code: 3, name: 'ResultUnclosedGroup' },
    { document: '{\\rtf1 one}}', code: 1, name: 'ResultUnbalancedClose' },
    { document: "{\\rtf1 x\\'zz}", code: 4, name: 'ResultBadHexDigit' },
  ];
  for (const c of bad) {
    test(`shows ${c.name} for a document it cannot convert, with what was written`, async () => {
      const shown = await paste(c.document);
      assert.equal(shown.code, c.code);
      assert.equal(shown.name, c.name);
      assert.match(shown.text, new RegExp(`^${c.code} ${c.name}: `));
      assert.match(shown.text, /could not be converted completely/);
      const failed = await page.$eval('[data-testid="result"]', (element) => element.className);
      assert.match(failed, /failed/);
    });
  }

  const richDocument =
    '{\\rtf1{\\fonttbl{\\f0\\froman Times New Roman;}{\\f1\\fmodern Courier New;}}{\\colortbl;\\red200\\green0\\blue0;}' +
    '\\pard\\qc\\fi720\\f0\\fs36\\b Big bold\\b0  and \\i italic\\i0  and \\ul under\\ul0\\par' +
    '\\pard\\qr\\f1\\fs20\\cf1 red courier\\par' +
    '\\trowd\\clvmgf\\cellx300\\cellx600\\cellx900\\intbl A\\cell B\\cell C\\cell\\row' +
    '\\trowd\\clvmrg\\cellx300\\cellx900\\intbl \\cell D\\cell\\row\\pard E\\par}';

  test('draws the preview from the markup: formatting, alignment, indent and table spans', async () => {
    const shown = await paste(richDocument);
    assert.equal(shown.code, 0);
    const preview = await page.$eval('[data-testid="preview"]', (root) => {
      const spanOf = (text) => [...root.querySelectorAll('span')].find((span) => span.textContent.includes(text));
      const style = (text) => {
        const span = spanOf(text);
        const computed = getComputedStyle(span);
        const paragraph = getComputedStyle(span.parentElement);
        return { weight: computed.fontWeight, italic: computed.fontStyle, underline: computed.textDecorationLine, size: computed.fontSize, font: computed.fontFamily, color: computed.color, align: paragraph.textAlign, indent: paragraph.textIndent };
      };
      const cells = [...root.querySelectorAll('td')].map((cell) => [cell.textContent, cell.colSpan, cell.rowSpan]);
      return { big: style('Big bold'), italic: style('italic'), under: style('under'), red: style('red courier'), cells };
    });
    assert.equal(preview.big.weight, '700');
    assert.equal(preview.big.size, '24px'); // 18 points
    assert.equal(preview.big.align, 'center');
    assert.equal(preview.big.indent, '48px');
    assert.match(preview.big.font, /Times New Roman/);
    assert.equal(preview.italic.italic, 'italic');
    assert.equal(preview.under.underline, 'underline');
    assert.equal(preview.red.color, 'rgb(200, 0, 0)');
    assert.equal(preview.red.align, 'right');
    assert.match(preview.red.font, /Courier New.*monospace/);
    assert.deepEqual(preview.cells, [['A', 1, 2], ['B', 1, 1], ['C', 1, 1], ['D', 2, 1]]);
  });

  test('converts a 50 MB file in its worker while the page draws the progress', async (t) => {
    const folder = scratch(t, 'large');
    const file = join(folder, 'large.rtf');
    const fd = openSync(file, 'w');
    writeSync(fd, '{\\rtf1{\\fonttbl{\\f0\\fswiss Arial;}}\\f0 ');
    const block = Buffer.from(`${'Running text, \\b bold\\b0  and \\i italic\\i0  words. '.repeat(20)}\\par\n`.repeat(50), 'latin1');
    for (let written = 0; written < 50e6; written += block.length) writeSync(fd, block);
    writeSync(fd, '}');
    closeSync(fd);
    const stages = new Set();
    const input = await page.$('[data-testid="file"]');
    const shown = await nextResult(async () => {
      await input.uploadFile(file);
      // The page's own thread answers while the worker converts, and shows the progress.
      for (let i = 0; i < 400 && stages.size < 3; ++i) {
        const stage = await page.$eval('[data-testid="stage"]', (element) => element.textContent);
        if (stage.startsWith('Converting')) stages.add(stage);
        if (await page.$eval('[data-testid="result"]', (element) => !element.className.includes('busy'))) break;
        await new Promise((resolve) => setTimeout(resolve, 5));
      }
    });
    assert.equal(shown.code, 0);
    assert.ok(stages.size >= 2, `progress seen: ${[...stages].join(' | ')}`);
    const note = await page.$eval('#shown', (element) => [element.hidden, element.textContent]);
    assert.equal(note[0], false);
    assert.match(note[1], /the download has all of it/);
    assert.ok(shown.download.length / 2 > 50e6, 'the download holds less than the whole markup');
  });

  test('says so when the converter cannot be loaded', async () => {
    const broken = await browser.newPage();
    try {
      await broken.setRequestInterception(true);
      broken.on('request', (request) => (request.url().includes('/js/dist/') ? request.respond({ status: 404, body: 'not found' }) : request.continue()));
      await broken.goto(page.url(), { waitUntil: 'load' });
      await broken.waitForFunction(() => document.querySelector('[data-testid="result"]').textContent.includes('could not be loaded'), { timeout: 20000 });
    } finally {
      await broken.close();
    }
  });

  test('looks right: the screenshot', async () => {
    assert.equal((await paste(richDocument)).code, 0);
    const target = process.env.VINTREL_SCREENSHOT || join(projectRoot, 'build-wasm', 'playground.png');
    mkdirSync(dirname(target), { recursive: true });
    await page.screenshot({ path: target, fullPage: true });
    assert.ok(readFileSync(target).length > 10000);
  });
});
