// The playground page: hands documents to the worker, then shows the result code and its
// meaning, the markup with its tags picked out, a preview drawn from the markup, the time and
// speed, and a link that downloads the markup's exact bytes. The markup is decoded for display
// by the code page the document names (\ansicpg, \mac), Windows-1252 otherwise.

const shownLimit = 1 << 20; // bytes of markup drawn on the page; the download has them all
const $ = (id) => document.getElementById(id);
const worker = new Worker(new URL('./worker.js', import.meta.url), { type: 'module' });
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

function send(message) {
  latest += 1;
  $('result').className = 'result busy';
  $('result').textContent = 'Converting…';
  $('progress').hidden = false;
  $('progress').value = 0;
  worker.postMessage({ id: latest, ...message });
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

// The worker cannot start when the module has not been built (js/dist/ missing).
worker.onerror = (event) => {
  event.preventDefault();
  $('progress').hidden = true;
  $('result').className = 'result failed';
  $('result').textContent = 'The converter could not be loaded: build the WebAssembly module first (README, "Use from JavaScript").';
};

worker.onmessage = ({ data }) => {
  if (data.id !== latest && data.id !== undefined) return;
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

function show({ code, name, meaning, output, seconds, size, head, variant }) {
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
  const megabytes = size / 1e6;
  const amount = size < 1e5 ? `${size.toLocaleString('en')} bytes` : `${megabytes.toFixed(2)} MB`;
  $('timing').textContent = `${amount} in ${(seconds * 1000).toFixed(1)} ms, ${seconds > 0 ? (megabytes / seconds).toFixed(0) : '–'} MB/s (${variant})`;

  const label = codePageOf(head);
  $('codepage').textContent = `shown as ${label}`;
  $('markup').dataset.codepage = label;
  const shownBytes = output.length > shownLimit ? output.subarray(0, shownLimit) : output;
  const text = new TextDecoder(label).decode(shownBytes);
  $('shown').hidden = output.length <= shownLimit;
  $('shown').textContent = `The first ${(shownLimit / 2 ** 20).toFixed(0)} MiB of ${(output.length / 2 ** 20).toFixed(1)} MiB of markup are shown; the download has all of it.`;
  drawMarkup(text);
  drawPreview(text);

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
  for (const match of text.matchAll(tagPattern)) {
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

/** Draws the markup as formatted text: the eight values of the tags as the current state. */
function drawPreview(text) {
  const state = { bold: false, italic: false, underline: false, size: 12, font: '"Arial", sans-serif', color: '#000000', indent: 0, align: 'left' };
  const root = document.createDocumentFragment();
  let table = null;
  let row = null;
  let cell = null;
  let paragraph = null;

  const container = () => cell || root;
  const newParagraph = () => {
    paragraph = document.createElement(cell ? 'div' : 'p');
    container().append(paragraph);
    styleParagraph();
  };
  const styleParagraph = () => {
    if (!paragraph) return;
    paragraph.style.textAlign = state.align;
    paragraph.style.textIndent = `${state.indent}px`;
  };
  const addText = (piece) => {
    const lines = piece.replace(/&nbsp;/g, '\u00a0').split('\n');
    lines.forEach((line, index) => {
      if (index > 0) paragraph = null;
      if (line === '') return;
      if (!paragraph) newParagraph();
      const span = document.createElement('span');
      span.textContent = line;
      span.style.fontWeight = state.bold ? 'bold' : 'normal';
      span.style.fontStyle = state.italic ? 'italic' : 'normal';
      span.style.textDecoration = state.underline ? 'underline' : 'none';
      span.style.fontSize = `${Math.max(state.size, 1)}pt`;
      span.style.fontFamily = state.font;
      span.style.color = state.color.length === 7 ? state.color : '#000000';
      paragraph.append(span);
    });
  };
  const tag = (whole) => {
    const kind = whole[2];
    const body = whole.slice(4, -1);
    if (kind === 'T') {
      if (body === 'Open') {
        table = document.createElement('table');
        root.append(table);
        row = cell = paragraph = null;
      } else if (body === 'End') {
        table = row = cell = paragraph = null;
      } else if (body.startsWith('Row') && table) {
        row = table.insertRow();
        cell = paragraph = null;
      } else if (body.startsWith('Cell=') && row) {
        const [, columns, rows] = body.slice(5).split(';');
        cell = row.insertCell();
        if (columns) cell.colSpan = Number(columns);
        if (rows) cell.rowSpan = Number(rows);
        paragraph = null;
      }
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
    if (match.index > at) addText(text.slice(at, match.index));
    tag(match[0]);
    at = match.index + match[0].length;
  }
  if (at < text.length) addText(text.slice(at));
  $('preview').replaceChildren(root);
}

$('file').addEventListener('change', () => {
  const file = $('file').files[0];
  if (file) convertFile(file);
  $('file').value = ''; // so that picking the same file again converts it again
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
