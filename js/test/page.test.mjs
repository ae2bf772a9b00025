// The playground page in a real browser: the system's Chromium, headless, driven by
// puppeteer-core, against the page served on 127.0.0.1. A corpus document picked through the
// file input and a document pasted into the box must give the native tool's markup, a bad
// document its result code, and a 50 MB document its result while the page keeps drawing its
// progress; documents of the tests' own need nothing beside the source tree. Screenshots at
// desktop and phone width are saved for CI (VINTREL_SCREENSHOT and its -phone.png, else in
// build-wasm/). The page's server is tested first, with requests no browser would send.
import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import { once } from 'node:events';
import { closeSync, existsSync, mkdirSync, mkdtempSync, openSync, promises, readFileSync, rmSync, symlinkSync, truncateSync, writeFileSync, writeSync } from 'node:fs';
import { createRequire } from 'node:module';
import { connect } from 'node:net';
import { tmpdir } from 'node:os';
import { basename, delimiter, dirname, join } from 'node:path';
import { after, before, describe, test } from 'node:test';
import { start } from '../../web/serve.mjs';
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

// The server of the page, hostile requests first: each one gets its answer and the server goes
// on answering. Raw requests, since a client library would mend or refuse the bad ones.
function ask(port, target, { host = `127.0.0.1:${port}`, method = 'GET', address = '127.0.0.1', text } = {}) {
  return new Promise((resolve, reject) => {
    const socket = connect({ host: address, port });
    const chunks = [];
    socket.on('data', (chunk) => chunks.push(chunk));
    socket.on('error', reject);
    socket.on('close', () => {
      const whole = Buffer.concat(chunks);
      const split = whole.indexOf('\r\n\r\n');
      const head = whole.subarray(0, split < 0 ? whole.length : split).toString('latin1');
      const body = split < 0 ? Buffer.alloc(0) : whole.subarray(split + 4);
      const status = Number(/^HTTP\/1\.[01] (\d{3})/.exec(head)?.[1] ?? 0);
      const length = /\r\ncontent-length: *(\d+)/i.exec(head)?.[1];
      resolve({ status, head, body, complete: length === undefined || Number(length) === body.length });
    });
    const hostLine = host === null ? '' : `Host: ${host}\r\n`;
    socket.write(text ?? `${method} ${target} HTTP/1.1\r\n${hostLine}Connection: close\r\n\r\n`);
  });
}

describe('the page server', { timeout: 120000 }, () => {
  const hostile = [
    { target: '/%', status: 400 },
    { target: '/web/%', status: 400 },
    { target: '/%E0%A4%A', status: 400 },
    { target: '/web/%E0%A4%A', status: 400 },
    { target: '/web/%00', status: 400 },
    { target: '/web/%2e%2e/README.md', status: 400 },
    { target: '/web/..%2f..%2fREADME.md', status: 400 },
    { target: '/web/..%5cREADME.md', status: 400 },
    { target: 'http://127.0.0.1/web/', status: 400 },
    { target: '*', status: 400 },
    { target: '//', status: 404 },
    { target: '/README.md', status: 404 },
    { target: '/web/no-such-file', status: 404 },
    { target: '/js/node_modules/', status: 404 },
    { target: '/web/', method: 'POST', status: 405 },
    { target: '/web/', host: 'rebound.example:8080', status: 403 },
    { target: '/web/', hostOfPort: (port) => `rebound.example:${port}`, status: 403 },
    { target: '/web/', host: null, status: 400 },
    { target: '/web/', text: 'GARBAGE\r\n\r\n', status: 400 },
    { target: `/web/${'x'.repeat(20000)}`, status: 431 },
  ];

  test('the command answers every hostile request and goes on; it listens on 127.0.0.1 only', async (t) => {
    const child = spawn(process.execPath, [join(projectRoot, 'web', 'serve.mjs'), '0'], { stdio: ['ignore', 'pipe', 'inherit'] });
    t.after(() => child.kill());
    const exited = once(child, 'exit');
    let printed = '';
    for await (const chunk of child.stdout) {
      printed += chunk;
      if (printed.includes('\n')) break;
    }
    const port = Number(/http:\/\/127\.0\.0\.1:(\d+)\/web\//.exec(printed)?.[1]);
    assert.ok(port > 0, `no address printed: ${printed}`);
    for (const c of hostile) {
      const host = c.hostOfPort ? c.hostOfPort(port) : c.host === undefined ? `127.0.0.1:${port}` : c.host;
      const answered = await ask(port, c.target, { method: c.method, host, text: c.text });
      assert.equal(answered.status, c.status, `${c.method || 'GET'} ${JSON.stringify(c.target)} with Host ${host}: ${answered.head}`);
      const page = await ask(port, '/web/');
      assert.equal(page.status, 200, `after ${JSON.stringify(c.target)} the page is not served`);
      assert.match(page.body.toString(), /<title>vintrel playground<\/title>/);
    }
    const page = await ask(port, '/web/', { host: `localhost:${port}` });
    assert.equal(page.status, 200);
    assert.match(page.head, /\r\ncontent-security-policy: default-src 'self'; script-src 'self' 'wasm-unsafe-eval';/i, 'the page runs scripts from anywhere');
    await assert.rejects(ask(port, '/web/', { address: '127.0.0.2' }), /ECONNREFUSED/, 'the server answers on 127.0.0.2');
    assert.equal(child.exitCode, null, 'the server ended');
    child.kill();
    await exited;
  });

  test('a file that cannot be opened or read, or vanishes, or is no regular file gets its answer', async (t) => {
    const root = scratch(t, 'serve');
    const web = join(root, 'web');
    mkdirSync(join(web, 'index.html', 'sub'), { recursive: true }); // a folder named index.html
    mkdirSync(join(web, 'folder', 'index.html'), { recursive: true });
    mkdirSync(join(root, 'js', 'node_modules'), { recursive: true });
    writeFileSync(join(root, 'js', 'node_modules', 'x.js'), 'hidden');
    writeFileSync(join(root, 'outside.txt'), 'outside');
    symlinkSync(join(root, 'outside.txt'), join(web, 'link-out.txt'));
    execFileSync('mkfifo', [join(web, 'fifo')]);
    const body = 'served file\n'.repeat(50000);
    for (const name of ['page.txt', 'unreadable.txt', 'vanishing.txt', 'shrinking.txt', 'failing.txt']) writeFileSync(join(web, name), body);
    writeFileSync(join(web, 'empty.txt'), '');
    const open = async (path, flags) => {
      const name = basename(path);
      if (name === 'unreadable.txt') throw Object.assign(new Error('permission denied'), { code: 'EACCES' });
      if (name === 'vanishing.txt') rmSync(path); // removed between its lookup and its opening
      const handle = await promises.open(path, flags);
      if (name === 'shrinking.txt') {
        // Shortened after its length was taken, as a rebuild does.
        const stat = handle.stat.bind(handle);
        handle.stat = async () => {
          const taken = await stat();
          truncateSync(path, 1000);
          return taken;
        };
      }
      if (name === 'failing.txt') handle.stat = async () => { throw Object.assign(new Error('i/o error'), { code: 'EIO' }); };
      return handle;
    };
    const { server } = await start({ port: 0, root, open });
    t.after(() => new Promise((resolve) => server.close(resolve)));
    const { port } = server.address();
    const cases = [
      { target: '/web/page.txt', status: 200 },
      { target: '/web/empty.txt', status: 200 },
      { target: '/web/unreadable.txt', status: 500 },
      { target: '/web/failing.txt', status: 500 },
      { target: '/web/vanishing.txt', status: 404 },
      { target: '/web/index.html/', status: 404 },
      { target: '/web/folder/', status: 404 },
      { target: '/web/fifo', status: 404 },
      { target: '/web/link-out.txt', status: 404 },
      { target: '/js/node_modules/x.js', status: 404 },
      { target: '/js/%6e%6fde_modules/x.js', status: 404 },
    ];
    for (const c of cases) {
      const answered = await ask(port, c.target);
      assert.equal(answered.status, c.status, `${c.target}: ${answered.head}`);
      assert.ok(answered.complete, `${c.target}: the body is shorter than its length`);
    }
    // Two requests on one connection: the body of a file that shrank is cut short, and the
    // connection ends there, so that no later answer is read as the rest of that body.
    const pipelined = `GET /web/shrinking.txt HTTP/1.1\r\nHost: 127.0.0.1:${port}\r\n\r\nGET /web/page.txt HTTP/1.1\r\nHost: 127.0.0.1:${port}\r\nConnection: close\r\n\r\n`;
    const shrunk = await ask(port, '', { text: pipelined });
    assert.equal(shrunk.status, 200);
    assert.equal(shrunk.complete, false, 'a file that shrank was sent as if whole');
    assert.equal(shrunk.body.toString(), body.slice(0, 1000), 'the connection went on after a body cut short');
    const whole = await ask(port, '/web/page.txt');
    assert.equal(whole.body.toString(), body);
    const head = await ask(port, '/web/page.txt', { method: 'HEAD' });
    assert.match(head.head, new RegExp(`content-length: ${body.length}`, 'i'));
    assert.equal(head.body.length, 0);
  });
});

describe('the playground page', { skip }, () => {
  const pageErrors = []; // errors thrown in the page, each one a failure of the test that caused it
  let browser;
  let server;
  let page;
  let profile;
  let utf8ByDefault;

  before(async () => {
    const puppeteer = require('puppeteer-core');
    const served = await start(0);
    server = served.server;
    profile = mkdtempSync(join(tmpdir(), 'vintrel-chromium-'));
    const args = ['--headless', '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking', '--disable-component-update', '--disable-sync', `--user-data-dir=${profile}`];
    if (process.getuid?.() === 0) args.push('--no-sandbox');
    browser = await puppeteer.launch({ executablePath: chromium, headless: true, args, userDataDir: profile });
    page = await browser.newPage();
    await page.setViewport({ width: 1280, height: 900 });
    page.on('pageerror', (error) => pageErrors.push(error.message));
    await page.goto(served.url, { waitUntil: 'load' });
    // The page shows the UTF-8 form first; the tests below that hold it against the native
    // byte form switch it off, and the test of the switch turns it on again for itself.
    utf8ByDefault = await page.$eval('[data-testid="utf8"]', (box) => box.checked);
    await page.$eval('[data-testid="utf8"]', (box) => {
      box.checked = false;
    });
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
    assert.deepEqual(pageErrors.splice(0), [], 'the page threw while it showed the result');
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
    // Every text the stage line shows while the worker converts, as the page draws it.
    await page.evaluate(() => {
      window.stagesSeen = [];
      const stage = document.querySelector('[data-testid="stage"]');
      window.stageObserver = new MutationObserver(() => window.stagesSeen.push(stage.textContent));
      window.stageObserver.observe(stage, { childList: true, characterData: true, subtree: true });
    });
    const input = await page.$('[data-testid="file"]');
    const shown = await nextResult(() => input.uploadFile(file));
    const seen = await page.evaluate(() => (window.stageObserver.disconnect(), window.stagesSeen));
    // Distinct progress drawn before the result: the page's own thread ran while the worker converted.
    const stages = new Set(seen.filter((stage) => stage.startsWith('Converting')));
    assert.equal(shown.code, 0);
    assert.ok(stages.size >= 2, `progress seen: ${[...stages].join(' | ')}`);
    const note = await page.$eval('#shown', (element) => [element.hidden, element.textContent]);
    assert.equal(note[0], false);
    assert.match(note[1], /the download has all of it/);
    assert.ok(shown.download.length / 2 > 50e6, 'the download holds less than the whole markup');
  });

  /** A page of its own, loaded with the requests that answer decides (true: served as usual). */
  async function loadedPage({ answer = () => true, startLimit } = {}) {
    const other = await browser.newPage();
    await other.setRequestInterception(true);
    other.on('request', (request) => {
      const decided = answer(request.url());
      if (decided === true) request.continue();
      else if (decided) request.respond(decided);
      // else the request is held, never answered
    });
    if (startLimit) await other.evaluateOnNewDocument((limit) => { globalThis.vintrelStartLimit = limit; }, startLimit);
    await other.goto(page.url(), { waitUntil: 'load' });
    return other;
  }

  /** Pastes text into a page whose converter cannot start, and returns what it then shows. */
  async function pasteWhereUnavailable(where, text) {
    const before = await where.$eval('[data-testid="result"]', (element) => Number(element.dataset.sent || 0));
    await where.$eval('[data-testid="source"]', (box, value) => {
      box.value = value;
      box.dispatchEvent(new Event('input', { bubbles: true }));
    }, text);
    await where.waitForFunction((count) => Number(document.querySelector('[data-testid="result"]').dataset.sent || 0) > count, { timeout: 20000 }, before);
    return where.$eval('[data-testid="result"]', (element) => ({ text: element.textContent, className: element.className }));
  }

  const saysUnavailable = (where, words) =>
    where
      .waitForFunction((text) => {
        const result = document.querySelector('[data-testid="result"]');
        return result.textContent.includes(text);
      }, { timeout: 60000 }, words)
      .catch(async (error) => {
        const shown = await where.$eval('[data-testid="result"]', (element) => element.textContent).catch(() => '?');
        throw new Error(`the page never said "${words}" (it shows "${shown}"): ${error.message}`);
      });

  test('says so on every load when the module cannot be fetched, and after a paste too', async () => {
    for (let load = 1; load <= 12; ++load) {
      const broken = await loadedPage({ answer: (url) => !url.includes('/js/dist/') || { status: 404, body: 'not found' } });
      try {
        await saysUnavailable(broken, 'could not be loaded');
        if (load === 1) {
          const shown = await pasteWhereUnavailable(broken, '{\\rtf1 pasted}');
          assert.match(shown.text, /could not be loaded/);
          assert.doesNotMatch(shown.className, /busy/);
        }
      } finally {
        await broken.close();
      }
    }
  });

  test('says so when the worker itself cannot be fetched', async () => {
    const broken = await loadedPage({ answer: (url) => !url.endsWith('/web/worker.js') || { status: 404, body: 'not found' } });
    try {
      await saysUnavailable(broken, 'could not be loaded');
    } finally {
      await broken.close();
    }
  });

  test('says so when the converter does not start within its time limit, also for a document pasted meanwhile', async () => {
    const held = await loadedPage({ answer: (url) => !url.endsWith('.wasm'), startLimit: 1500 });
    try {
      const shown = await pasteWhereUnavailable(held, '{\\rtf1 pasted while starting}');
      if (!shown.text.includes('could not be loaded')) assert.match(shown.text, /^Converting/);
      await saysUnavailable(held, 'did not start within');
      assert.doesNotMatch(await held.$eval('[data-testid="result"]', (element) => element.className), /busy/);
      const again = await pasteWhereUnavailable(held, '{\\rtf1 pasted after}');
      assert.match(again.text, /did not start within/);
    } finally {
      await held.close();
    }
  });

  test('shows the UTF-8 form by default, and the byte form once switched', async () => {
    assert.equal(utf8ByDefault, true, 'the switch is not on when the page opens');
    const { convert } = await import('../index.mjs');
    const document = "{\\rtf1\\ansi\\ansicpg1251 caf\\u233? \\'cf\\'f0\\'e8\\par}";
    await page.$eval('[data-testid="utf8"]', (box) => {
      box.checked = true;
    });
    const shown = await paste(document);
    const utf8 = convert(Buffer.from(document, 'latin1'), { utf8: true });
    assert.equal(shown.download, Buffer.from(utf8.output).toString('hex'), 'the download is not the UTF-8 form');
    assert.equal(shown.codepage, 'utf-8');
    assert.ok(shown.markup.includes('café При'), 'the text of the UTF-8 form is not shown');
    // Switched off, the same document again, in the byte form and decoded by its code page.
    const bytes = await nextResult(() => page.click('[data-testid="utf8"]'));
    const expected = convert(Buffer.from(document, 'latin1'));
    assert.equal(bytes.download, Buffer.from(expected.output).toString('hex'), 'the download is not the byte form');
    assert.equal(bytes.codepage, 'windows-1251');
    assert.ok(bytes.markup.includes('caf? При'));
  });

  // Documents of its own: the page gives the package's own markup (the same module in Node),
  // byte for byte in the download, and shows it decoded by the document's code page.
  const ownDocuments = [
    { name: 'formatting and a table', document: richDocument, codepage: 'windows-1252' },
    { name: 'Cyrillic in code page 1251', document: "{\\rtf1\\ansi\\ansicpg1251 \\'cf\\'f0\\'e8\\'e2\\'e5\\'f2, \\'ec\\'e8\\'f0\\par}", codepage: 'windows-1251', shows: 'Привет, мир' },
    { name: 'Mac Roman', document: "{\\rtf1\\mac caf\\'8e\\par}", codepage: 'macintosh', shows: 'café' },
    { name: 'a document cut short', document: '{\\rtf1 still {\\b open', codepage: 'windows-1252' },
  ];
  for (const c of ownDocuments) {
    test(`shows the package's markup of a document of its own, pasted and picked: ${c.name}`, async (t) => {
      const { convert } = await import('../index.mjs');
      const expected = convert(Buffer.from(c.document, 'latin1'));
      const file = join(scratch(t, 'own'), 'own.rtf');
      writeFileSync(file, c.document, 'latin1');
      for (const shown of [await paste(c.document), await pick(file)]) {
        assert.equal(shown.code, expected.code);
        assert.equal(shown.download, Buffer.from(expected.output).toString('hex'), 'the download differs from the module output');
        assert.equal(shown.codepage, c.codepage);
        assert.equal(shown.markup, new TextDecoder(c.codepage).decode(expected.output), 'the markup shown differs');
        if (c.shows) assert.ok(shown.markup.includes(c.shows), `${c.shows} not in the markup shown`);
      }
    });
  }

  test('shows every text of a document and of a file name as text, never as HTML', async (t) => {
    const html = '<img src=x onerror="window.injected=1"><b id=injected>bold?</b><script>window.injected=2</script>';
    const document = `{\\rtf1{\\fonttbl{\\f0\\froman <img src=x onerror=window.injected=3>;}}\\f0 ${html}\\par \\trowd\\cellx500\\intbl ${html}\\cell\\row\\pard after}`;
    const folder = scratch(t, 'html');
    const file = join(folder, '<img src=x onerror=window.injected=4>.rtf');
    writeFileSync(file, document, 'latin1');
    for (const shown of [await paste(document), await pick(file)]) {
      assert.equal(shown.code, 0);
      const seen = await page.evaluate(() => ({
        elements: [...document.querySelectorAll('body img, body b, body iframe, #injected, main script, header script')].map((element) => element.outerHTML),
        injected: window.injected,
        preview: document.querySelector('[data-testid="preview"]').textContent,
        markup: document.querySelector('[data-testid="markup"]').textContent,
        cell: document.querySelector('[data-testid="preview"] td')?.textContent,
        font: getComputedStyle(document.querySelector('[data-testid="preview"] span')).fontFamily,
      }));
      assert.deepEqual(seen.elements, [], 'text of the document became elements of the page');
      assert.equal(seen.injected, undefined, 'a script of the document ran');
      assert.ok(seen.preview.includes('<b id=injected>bold?</b>'), 'the preview does not show the text');
      assert.equal(seen.cell, html);
      assert.ok(seen.markup.includes(html), 'the markup does not show the text');
      assert.ok(seen.markup.includes('{~F:Name="<img src=x onerror=window.injected=3>",serif}'), 'the markup does not show the font name');
    }
    const picked = await page.evaluate(() => [document.querySelector('[data-testid="source"]').placeholder, document.querySelector('[data-testid="download"]').download]);
    assert.match(picked[0], /^<img src=x onerror=window\.injected=4>\.rtf \(/);
    assert.equal(picked[1], '<img src=x onerror=window.injected=4>.txt');
  });

  // Text shaped like table tags passes through the converter, so the preview must draw any
  // such markup without holding the page up: at most its limit of elements and 100 columns.
  const fakeCells = (count, cell) => `{\\rtf1 \\{~T:Open\\}\\{~T:Row\\}${`\\{~T:Cell=${cell}\\}x`.repeat(count)}}`;
  const heavy = [
    { name: '2,000 cells spanning 1,000 columns and 65,534 rows', document: fakeCells(2000, '1;1000;65534'), note: /at most 100 columns wide/ },
    { name: '20,000 cells spanning 1,000 columns and 65,534 rows', document: fakeCells(20000, '1;1000;65534'), note: /at most 100 columns wide/ },
    { name: '30,000 rows of a cell spanning 99 columns and 30,000 rows', document: `{\\rtf1 \\{~T:Open\\}${'\\{~T:Row\\}\\{~T:Cell=;99;30000\\}x'.repeat(30000)}}`, note: /first 20,000 paragraphs, runs of text, rows and cells/ },
    { name: '30,000 rows of a cell spanning 99 columns', document: `{\\rtf1 \\{~T:Open\\}${'\\{~T:Row\\}\\{~T:Cell=;99;\\}x'.repeat(30000)}}`, note: /first 20,000 paragraphs, runs of text, rows and cells/ },
    { name: '300,000 paragraphs', document: `{\\rtf1 ${'a\\par '.repeat(300000)}}`, note: /first 20,000 paragraphs/ },
    { name: '100,000 runs of bold and plain text', document: `{\\rtf1 ${'\\b a\\b0 b'.repeat(50000)}}`, note: /first 20,000 paragraphs, runs of text/ },
  ];
  for (const c of heavy) {
    test(`draws a bounded preview of ${c.name}, and says so`, async () => {
      const shown = await paste(c.document);
      assert.equal(shown.code, 0);
      const drawn = await page.evaluate(() => {
        const preview = document.querySelector('[data-testid="preview"]');
        // The browser's own placement of cells: each at the first column no row span covers.
        let widest = 0;
        let overreach = 0;
        for (const table of preview.querySelectorAll('table')) {
          const covered = [];
          [...table.rows].forEach((row, index) => {
            let column = 0;
            for (const cell of row.cells) {
              while (covered[column] > index) column += 1;
              for (let at = column; at < column + cell.colSpan; ++at) covered[at] = index + cell.rowSpan;
              column += cell.colSpan;
              widest = Math.max(widest, column);
              overreach = Math.max(overreach, index + cell.rowSpan - table.rows.length);
            }
          });
        }
        const capped = document.querySelector('[data-testid="capped"]');
        return { elements: preview.querySelectorAll(':not(tbody)').length, widest, overreach, note: capped.hidden ? '' : capped.textContent };
      });
      assert.ok(drawn.elements <= 20000, `${drawn.elements} elements drawn`);
      assert.ok(drawn.widest <= 100, `a row ${drawn.widest} columns wide drawn`);
      assert.equal(drawn.overreach, 0, 'a cell spans rows past the end of its table');
      assert.match(drawn.note, c.note);
      assert.match(drawn.note, /the markup and the download have all of it/);
    });
  }

  test('says nothing of limits for a document drawn whole', async () => {
    assert.equal((await paste(richDocument)).code, 0);
    assert.equal(await page.$eval('[data-testid="capped"]', (element) => element.hidden), true);
  });

  test('gives a sensible speed for a short document', async () => {
    assert.equal((await paste('{\\rtf1 short}')).code, 0);
    const timing = await page.$eval('[data-testid="timing"]', (element) => element.textContent);
    assert.doesNotMatch(timing, /(^|\D)0 [kMG]?B\/s|NaN|Infinity/);
    assert.match(timing, /^\d+ bytes in (under 1 ms, too short to give a speed|[\d.]+ ms, [\d.]+ (bytes|kB|MB|GB)\/s) \((simd|scalar)\)$/);
  });

  // A long unbroken line and a wide table: at desktop width the panes keep their halves and the
  // page does not scroll sideways (a pane does, in its own box); at phone width one column.
  const wideDocument = `{\\rtf1 ${'unbroken'.repeat(800)}\\par\\trowd${Array.from({ length: 40 }, (_, i) => `\\cellx${(i + 1) * 1500}`).join('')}\\intbl ${'cell\\cell '.repeat(40)}\\row\\pard after\\par}`;
  const layouts = [
    { name: 'desktop', width: 1280, height: 900, columns: 2, file: '' },
    { name: 'phone', width: 390, height: 844, columns: 1, file: '-phone' },
  ];
  for (const layout of layouts) {
    test(`is readable at ${layout.name} width: the layout and its screenshot`, async () => {
      await page.setViewport({ width: layout.width, height: layout.height });
      try {
        assert.equal((await paste(wideDocument)).code, 0);
        const box = await page.evaluate(() => {
          const rect = (selector) => document.querySelector(selector).getBoundingClientRect();
          const markup = document.querySelector('[data-testid="markup"]');
          const preview = document.querySelector('[data-testid="preview"]');
          return {
            page: document.documentElement.scrollWidth,
            view: document.documentElement.clientWidth,
            markup: rect('[data-testid="markup"]').toJSON(),
            preview: rect('[data-testid="preview"]').toJSON(),
            markupWraps: markup.scrollWidth <= markup.clientWidth,
            previewScrolls: preview.scrollWidth > preview.clientWidth,
          };
        });
        assert.ok(box.page <= box.view, `the page is ${box.page} px wide in a view of ${box.view} px`);
        assert.ok(box.markupWraps, 'the long line of the markup does not wrap');
        assert.ok(box.previewScrolls, 'the wide table does not scroll in the preview');
        if (layout.columns === 2) {
          assert.ok(Math.abs(box.markup.width - box.preview.width) <= 2, `panes of ${box.markup.width} and ${box.preview.width} px`);
          assert.equal(box.markup.top, box.preview.top);
        } else {
          assert.ok(box.preview.top >= box.markup.bottom, 'the panes are not one above the other');
          assert.ok(box.markup.right <= box.view, 'the markup pane runs past the view');
        }
        assert.equal((await paste(richDocument)).code, 0);
        const target = (process.env.VINTREL_SCREENSHOT || join(projectRoot, 'build-wasm', 'playground.png')).replace(/\.png$/, `${layout.file}.png`);
        mkdirSync(dirname(target), { recursive: true });
        await page.screenshot({ path: target, fullPage: true });
        assert.ok(readFileSync(target).length > 10000);
      } finally {
        await page.setViewport({ width: 1280, height: 900 });
      }
    });
  }
});

describe('the figures of the page', () => {
  test('sizes, times and speeds in units that keep their figures', async () => {
    const { timingText } = await import('../../web/format.mjs');
    const cases = [
      [14, 0, '14 bytes in under 1 ms, too short to give a speed (simd)'],
      [1, 0.0004, '1 byte in under 1 ms, too short to give a speed (simd)'],
      [640, 0.001, '640 bytes in 1.0 ms, 640 kB/s (simd)'],
      [300, 0.0015, '300 bytes in 1.5 ms, 200 kB/s (simd)'],
      [50000, 0.002, '50,000 bytes in 2.0 ms, 25.0 MB/s (simd)'],
      [99999, 1.5, '99,999 bytes in 1.50 s, 66.7 kB/s (simd)'],
      [52428800, 0.05, '52.43 MB in 50.0 ms, 1.05 GB/s (simd)'],
      [5e6, 0.0050001, '5.00 MB in 5.0 ms, 1.00 GB/s (simd)'],
      [3e8, 12, '300.00 MB in 12.0 s, 25.0 MB/s (simd)'],
    ];
    for (const [size, seconds, expected] of cases) assert.equal(timingText(size, seconds, 'simd'), expected, `${size} bytes in ${seconds} s`);
  });
});
