// The playground page: hands documents to the worker, then shows the result code and its
// meaning, the markup with its tags picked out, a preview drawn from the markup, the time and
// speed, and a link that downloads the markup's exact bytes. The markup is decoded for display
// by the code page the document names (\ansicpg, \mac), Windows-1252 otherwise. The preview
// draws at most a fixed number of elements and table columns, so that no document, however its
// text is shaped, can hold the page up; the page says when it drew less.
import { timingText } from './format.mjs';

const shownLimit = 1 << 20; // bytes of markup drawn on the page; the download has them all
const tagLimit = 20000; // tags picked out in the markup; the rest is shown as plain text
const previewLimit = 20000; // paragraphs, text runs, rows and cells drawn in the preview
const columnLimit = 100; // columns of a table drawn in the preview, spans included
const sizeLimit = 200; // points: a larger font size is drawn at this one
const indentLimit = 2000; // pixels of indent drawn at most, either way
// How long the converter may take to start before the page says it cannot; a test may set
// it lower before the page loads.
const startLimit = Number(globalThis.vintrelStartLimit) || 30000;
const $ = (id) => document.getElementById(id);
let worker = null;
let converter = 'starting'; // then 'ready' or 'unavailable'
let unavailableText = '';
let latest = 0;
let downloadUrl = null;
let shownCount = 0; // results shown so far, for whoever waits for the next one

const codePages = {
  437: null, 850: null, 866: 'ibm866', 874: 'windows-874', 932: 'shift_jis', 936: 'gbk', 949: 'euc-kr', 950: 'big5',
  1250: 'windows-1250', 1251: 'windows-1251', 1252: 'windows-1252', 1253: 'windows-1253', 1254: 'windows-1254',
  1255: 'windows-1255', 1256: 'windows-1256', 1257: 'windows-1257', 1258: 'windows-1258', 10000: 'macintosh',
};

/** The label of the decoder for the document whose first bytes are head. */
function codePageOf(head) {
  const text = new TextDecoder('latin1').decode(head);
  const declared = /\\ansicpg(\d+)/.exec(text);
  if (declared && codePages[declared[1]]) return codePages[declared[1]];
  if (/^\{\\rtf1?\\mac\b/.test(text)) return 'macintosh';
  return 'windows-1252';
}

function showUnavailable() {
  $('progress').hidden = true;
  $('stage').textContent = '';
  $('result').className = 'result failed';
  $('result').dataset.unavailable = 'true';
  $('result').textContent = unavailableText;
}

/** The converter cannot be used on this page: says why, now and on every later document. */
function unavailable(reason) {
  if (converter === 'unavailable') return;
  unavailableText =
    converter === 'ready'
      ? `The converter stopped (${reason}): reload the page.`
      : `The converter could not be loaded (${reason}): build the WebAssembly module first (README, "Use from JavaScript"), then reload the page.`;
  converter = 'unavailable';
  document.documentElement.dataset.converter = 'unavailable';
  if (worker) worker.terminate();
  showUnavailable();
}

let lastMessage = null; // what was converted last, converted again when the form changes

function send(message) {
  lastMessage = message;
  latest += 1;
  $('result').dataset.sent = String(latest);
  if (converter === 'unavailable') {
    showUnavailable();
    return latest;
  }
  $('result').className = 'result busy';
  $('result').textContent = converter === 'ready' ? 'Converting…' : 'Converting… (the converter is still starting)';
  $('progress').hidden = false;
  $('progress').value = 0;
  worker.postMessage({ id: latest, ...message, utf8: $('utf8').checked });
  return latest;
}

/** Text typed or pasted as the bytes of a document: characters up to U+00FF as one byte each. */
function bytesOfText(text) {
  const bytes = [];
  const encoder = new TextEncoder();
  for (const character of text) {
    const point = character.codePointAt(0);
    if (point <= 0xff) bytes.push(point);
    else bytes.push(...encoder.encode(character));
  }
  return new Uint8Array(bytes);
}

function convertFile(file) {
  $('source').value = '';
  $('source').placeholder = `${file.name} (${file.size.toLocaleString('en')} bytes) was picked; paste RTF here to convert that instead.`;
  $('download').download = `${file.name.replace(/\.rtf$/i, '')}.txt`;
  send({ file });
}

// The worker says { ready } once its module is loaded, or { unavailable } when it cannot load
// it; an error of the worker itself, or no word within the time limit, counts as unavailable.
function startWorker() {
  const limit = setTimeout(() => unavailable(`it did not start within ${Math.round(startLimit / 1000)} s`), startLimit);
  try {
    worker = new Worker(new URL('./worker.js', import.meta.url), { type: 'module' });
  } catch (error) {
    clearTimeout(limit);
    unavailable(error.message);
    return;
  }
  worker.onerror = (event) => {
    event.preventDefault();
    clearTimeout(limit);
    unavailable(event.message || 'the worker could not start');
  };
  worker.onmessageerror = () => unavailable('a message of the worker could not be read');
  worker.onmessage = ({ data }) => {
    if (data.ready) {
      clearTimeout(limit);
      converter = 'ready';
      document.documentElement.dataset.converter = 'ready';
      $('stage').textContent = '';
      if ($('result').classList.contains('busy')) $('result').textContent = 'Converting…';
      return;
    }
    if (data.unavailable) {
      clearTimeout(limit);
      unavailable(data.unavailable);
      return;
    }
    if (data.id !== latest) return;
    if (data.failed) {
      $('progress').hidden = true;
      $('result').className = 'result failed';
      $('result').textContent = `The page could not convert: ${data.failed}`;
      return;
    }
    if (!data.finished) {
      $('progress').value = data.total ? data.done / data.total : 0;
      $('stage').textContent = `${data.stage === 'reading' ? 'Reading' : 'Converting'}… ${(data.done / 1e6).toFixed(1)} of ${(data.total / 1e6).toFixed(1)} MB`;
      return;
    }
    show(data);
  };
  $('stage').textContent = 'Loading the converter…';
}

function show({ code, name, meaning, output, seconds, size, head, variant, utf8 }) {
  $('progress').hidden = true;
  $('stage').textContent = '';
  const result = $('result');
  shownCount += 1;
  result.dataset.shown = String(shownCount);
  result.dataset.code = String(code);
  result.dataset.name = name;
  if (code === 0) {
    result.className = 'result ok';
    result.textContent = `${code} ${name}: ${meaning}`;
  } else {
    result.className = 'result failed';
    result.textContent = `${code} ${name}: ${meaning}. The document could not be converted completely: the markup and preview below are what was written up to the fault, and the download holds those bytes.`;
  }
  $('timing').textContent = timingText(size, seconds, variant);

  // The UTF-8 form is UTF-8 whatever the document's code page; the byte form is shown decoded
  // by the page the document names.
  const label = utf8 ? 'utf-8' : codePageOf(head);
  $('codepage').textContent = utf8 ? 'shown as utf-8 (the UTF-8 form)' : `shown as ${label}`;
  $('markup').dataset.codepage = label;
  const shownBytes = output.length > shownLimit ? output.subarray(0, shownLimit) : output;
  const text = new TextDecoder(label).decode(shownBytes);
  $('shown').hidden = output.length <= shownLimit;
  $('shown').textContent = `The first ${(shownLimit / 2 ** 20).toFixed(0)} MiB of ${(output.length / 2 ** 20).toFixed(1)} MiB of markup are shown; the download has all of it.`;
  drawMarkup(text);
  const cut = drawPreview(text);
  $('capped').hidden = !cut;
  $('capped').textContent = cut ? `The preview shows ${cut}; the markup and the download have all of it.` : '';

  if (downloadUrl) URL.revokeObjectURL(downloadUrl);
  downloadUrl = URL.createObjectURL(new Blob([output], { type: 'application/octet-stream' }));
  const download = $('download');
  download.href = downloadUrl;
  download.classList.remove('disabled');
  download.removeAttribute('aria-disabled');
  download.textContent = `Download the markup (${output.length.toLocaleString('en')} bytes${code === 0 ? '' : ', partial'})`;
}

// A font name may hold braces, so that tag is matched by its quotes first.
const tagPattern = /\{~F:Name="[^"]*",[A-Za-z-]+\}|\{~[FAT]:[^{}]*\}/g;

function drawMarkup(text) {
  const fragment = document.createDocumentFragment();
  let at = 0;
  let tags = 0;
  for (const match of text.matchAll(tagPattern)) {
    if (++tags > tagLimit) break;
    if (match.index > at) fragment.append(document.createTextNode(text.slice(at, match.index)));
    const span = document.createElement('span');
    span.className = `tag tag-${match[0][2]}`;
    span.textContent = match[0];
    fragment.append(span);
    at = match.index + match[0].length;
  }
  if (at < text.length) fragment.append(document.createTextNode(text.slice(at)));
  $('markup').replaceChildren(fragment);
}

const alignments = { Left: 'left', Right: 'right', Center: 'center', Justify: 'justify' };

/**
 * Draws the markup as formatted text: the eight values of the tags as the current state. Draws
 * at most previewLimit elements and tables of at most columnLimit columns, a row span at most to
 * the table's last row; returns what it left out, as words for the page, or '' when nothing.
 */
function drawPreview(text) {
  const state = { bold: false, italic: false, underline: false, size: 12, font: '"Arial", sans-serif', color: '#000000', indent: 0, align: 'left' };
  const root = document.createDocumentFragment();
  let drawn = 0;
  let full = false; // previewLimit reached: nothing more is drawn
  let narrowed = false; // a table drawn with fewer columns or shorter spans than its markup has
  let table = null; // { element, rows: [{ cells: [{ element, rowSpan }] }], covered: the row each column is covered until }
  let row = null; // { element, width: the columns used so far, cells }
  let cell = null;
  let skipping = false; // the text of a cell that is not drawn
  let paragraph = null;

  const room = () => {
    if (drawn >= previewLimit) full = true;
    else drawn += 1;
    return !full;
  };
  // Row spans past the table's last row are cut to it, so the table has no rows beyond its own.
  const closeTable = () => {
    if (!table) return;
    table.rows.forEach(({ cells }, index) => {
      for (const { element, rowSpan } of cells) {
        const fitting = Math.min(rowSpan, table.rows.length - index);
        if (fitting < rowSpan) narrowed = true;
        if (fitting > 1) element.rowSpan = fitting;
      }
    });
    table = row = cell = paragraph = null;
    skipping = false;
  };
  const container = () => cell || root;
  const newParagraph = () => {
    if (!room()) return;
    paragraph = document.createElement(cell ? 'div' : 'p');
    container().append(paragraph);
    styleParagraph();
  };
  const styleParagraph = () => {
    if (!paragraph) return;
    paragraph.style.textAlign = state.align;
    paragraph.style.textIndent = `${Math.min(Math.max(state.indent, -indentLimit), indentLimit)}px`;
  };
  const addText = (piece) => {
    if (skipping || full) return;
    const lines = piece.replace(/&nbsp;/g, '\u00a0').split('\n');
    for (let index = 0; index < lines.length && !full; ++index) {
      const line = lines[index];
      if (index > 0) paragraph = null;
      if (line === '') continue;
      if (!paragraph) newParagraph();
      if (!paragraph || !room()) return;
      const span = document.createElement('span');
      span.textContent = line;
      span.style.fontWeight = state.bold ? 'bold' : 'normal';
      span.style.fontStyle = state.italic ? 'italic' : 'normal';
      span.style.textDecoration = state.underline ? 'underline' : 'none';
      span.style.fontSize = `${Math.min(Math.max(state.size, 1), sizeLimit)}pt`;
      span.style.fontFamily = state.font;
      span.style.color = state.color.length === 7 ? state.color : '#000000';
      paragraph.append(span);
    }
  };
  const tableTag = (body) => {
    if (body === 'Open') {
      closeTable();
      if (!room()) return;
      table = { element: document.createElement('table'), rows: [], covered: [] };
      root.append(table.element);
      return;
    }
    if (body === 'End') {
      closeTable();
      return;
    }
    if (body.startsWith('Row') && table) {
      cell = paragraph = null;
      skipping = true;
      if (!room()) return;
      row = { element: table.element.insertRow(), width: 0, cells: [] };
      table.rows.push(row);
      skipping = false;
    } else if (body.startsWith('Cell=') && row) {
      cell = paragraph = null;
      skipping = true;
      // The cell goes to the first column that no row span from above covers, as in the
      // browser's own table; a cell past the last column drawn is left out.
      const index = table.rows.length - 1;
      let column = row.width;
      while (column < columnLimit && table.covered[column] > index) column += 1;
      if (column >= columnLimit || !room()) {
        if (column >= columnLimit) narrowed = true;
        return;
      }
      const [, columns, rows] = body.slice(5).split(';');
      const wanted = Math.max(1, Math.floor(Number(columns)) || 1);
      const colSpan = Math.min(wanted, columnLimit - column);
      if (colSpan < wanted) narrowed = true;
      const rowSpan = Math.max(1, Math.floor(Number(rows)) || 1);
      for (let at = column; at < column + colSpan; ++at) table.covered[at] = Math.max(table.covered[at] || 0, index + rowSpan);
      row.width = column + colSpan;
      cell = row.element.insertCell();
      if (colSpan > 1) cell.colSpan = colSpan;
      row.cells.push({ element: cell, rowSpan });
      skipping = false;
    }
  };
  const tag = (whole) => {
    const kind = whole[2];
    const body = whole.slice(4, -1);
    if (kind === 'T') {
      tableTag(body);
      return;
    }
    const equals = body.indexOf('=');
    const key = equals < 0 ? body : body.slice(0, equals);
    const value = equals < 0 ? '' : body.slice(equals + 1);
    switch (key) {
      case 'Bold': state.bold = value === 'TRUE'; break;
      case 'Italic': state.italic = value === 'TRUE'; break;
      case 'Underline': state.underline = value === 'TRUE'; break;
      case 'Size': state.size = Number(value); break;
      case 'Color': state.color = value; break;
      case 'Name': {
        const comma = value.lastIndexOf(',');
        state.font = `${JSON.stringify(value.slice(1, comma - 1))}, ${value.slice(comma + 1)}`;
        break;
      }
      case 'Indent': state.indent = Number(value); styleParagraph(); break;
      default:
        if (alignments[key]) { state.align = alignments[key]; styleParagraph(); }
    }
  };

  let at = 0;
  for (const match of text.matchAll(tagPattern)) {
    if (full) break;
    if (match.index > at) addText(text.slice(at, match.index));
    tag(match[0]);
    at = match.index + match[0].length;
  }
  if (at < text.length) addText(text.slice(at));
  closeTable();
  $('preview').replaceChildren(root);
  const cuts = [];
  if (full) cuts.push(`its first ${previewLimit.toLocaleString('en')} paragraphs, runs of text, rows and cells`);
  if (narrowed) cuts.push(`tables at most ${columnLimit} columns wide, their spans cut to fit`);
  return cuts.join(', and ');
}

startWorker();

$('file').addEventListener('change', () => {
  const file = $('file').files[0];
  if (file) convertFile(file);
  $('file').value = ''; // so that picking the same file again converts it again
});

$('utf8').addEventListener('change', () => {
  if (lastMessage) send(lastMessage);
});

let typing = null;
$('source').addEventListener('input', () => {
  clearTimeout(typing);
  typing = setTimeout(() => {
    $('download').download = 'pasted.txt';
    send({ bytes: bytesOfText($('source').value) });
  }, 250);
});

const drop = document.body;
drop.addEventListener('dragover', (event) => {
  event.preventDefault();
  $('drop').classList.add('dragging');
});
drop.addEventListener('dragleave', () => $('drop').classList.remove('dragging'));
drop.addEventListener('drop', (event) => {
  event.preventDefault();
  $('drop').classList.remove('dragging');
  const file = event.dataTransfer.files[0];
  if (file) convertFile(file);
});
