// The console page: draws the 80 x 25 cells the server sends with the font
// it sends, reports every key's press and release by KeyboardEvent.code, and
// offers a pedalboard of buttons, each one key tap. window.zul holds the
// page's model of the screen.
'use strict';

const COLS = 80, ROWS = 25, CW = 8, CH = 16;
const PALETTE = [0x000000, 0x0000aa, 0x00aa00, 0x00aaaa, 0xaa0000, 0xaa00aa, 0xaa5500, 0xaaaaaa,
                 0x555555, 0x5555ff, 0x55ff55, 0x55ffff, 0xff5555, 0xff55ff, 0xffff55, 0xffffff];
const LIT = 0x0a;  // the attribute of a switch that is on

const zul = window.zul = {
  cells: new Uint8Array(COLS * ROWS * 2), cursor: 0, cursorStart: 0, cursorEnd: 0,
  glyphs: null, codePage: 0, frames: 0, frameNumber: 0, status: null, connected: false, sent: [],
};

const canvas = document.getElementById('screen');
const context2d = canvas.getContext('2d');
const image = context2d.createImageData(COLS * CW, ROWS * CH);
const pixels = new Uint32Array(image.data.buffer);
const rgba = PALETTE.map(c => (0xff000000 | ((c & 0xff) << 16) | (c & 0xff00) | (c >> 16)) >>> 0);
let blinkOn = true, cursorOn = true, socket = null;

// ---- drawing ----------------------------------------------------------------
function cursorVisible() {
  return (zul.cursorStart & 0x20) === 0 && (zul.cursorStart & 0x1f) <= (zul.cursorEnd & 0x1f);
}

function drawCell(cell) {
  if (!zul.glyphs) return;
  const ch = zul.cells[cell * 2], attr = zul.cells[cell * 2 + 1];
  // Bit 7 of the attribute blinks the character, as text mode has it after a mode set.
  const fg = rgba[attr & 15], bg = rgba[(attr >> 4) & 7];
  const hide = (attr & 0x80) && !blinkOn;
  const x0 = (cell % COLS) * CW, y0 = Math.floor(cell / COLS) * CH;
  const withCursor = cell === zul.cursor && cursorOn && cursorVisible();
  for (let y = 0; y < CH; y++) {
    let bits = hide ? 0 : zul.glyphs[ch * CH + y];
    if (withCursor && y >= (zul.cursorStart & 0x1f) && y <= (zul.cursorEnd & 0x1f)) bits = 0xff;
    let p = (y0 + y) * COLS * CW + x0;
    for (let b = 0x80; b; b >>= 1) pixels[p++] = bits & b ? fg : bg;
  }
}

function flush() { context2d.putImageData(image, 0, 0); }

function drawAll() {
  for (let cell = 0; cell < COLS * ROWS; cell++) drawCell(cell);
  flush();
}

function onScreenFrame(view) {
  const oldCursor = zul.cursor;
  zul.cursor = view.getUint16(2, true);
  zul.cursorStart = view.getUint8(4);
  zul.cursorEnd = view.getUint8(5);
  zul.frameNumber = view.getUint32(6, true);
  const dirty = new Set([oldCursor, zul.cursor]);
  let at = 10;
  while (at + 4 <= view.byteLength) {
    const first = view.getUint16(at, true), count = view.getUint16(at + 2, true);
    at += 4;
    if (first + count > COLS * ROWS || at + count * 2 > view.byteLength) throw new Error('bad screen frame');
    zul.cells.set(new Uint8Array(view.buffer, view.byteOffset + at, count * 2), first * 2);
    for (let c = first; c < first + count; c++) dirty.add(c);
    at += count * 2;
  }
  for (const cell of dirty) if (cell < COLS * ROWS) drawCell(cell);
  flush();
  zul.frames++;
  send('a');
  updateBoard();
}

function onFontFrame(view) {
  zul.codePage = view.getUint16(1, true);
  zul.glyphs = new Uint8Array(view.buffer.slice(view.byteOffset + 3, view.byteOffset + 3 + 256 * CH));
  drawAll();
}

setInterval(() => {
  cursorOn = !cursorOn;
  if (cursorOn) blinkOn = !blinkOn;
  for (let cell = 0; cell < COLS * ROWS; cell++)
    if ((zul.cells[cell * 2 + 1] & 0x80) || cell === zul.cursor) drawCell(cell);
  flush();
}, 267);

// ---- the connection ---------------------------------------------------------
function send(text) {
  if (socket && socket.readyState === WebSocket.OPEN) socket.send(text);
  if (text !== 'a') zul.sent.push(text);
}

function connect() {
  const token = new URLSearchParams(location.search).get('token');
  const url = 'ws://' + location.host + '/' + (token ? '?token=' + encodeURIComponent(token) : '');
  socket = new WebSocket(url, 'zul33-console');
  socket.binaryType = 'arraybuffer';
  const link = document.getElementById('link');
  socket.onopen = () => { zul.connected = true; link.textContent = 'connected'; };
  socket.onclose = () => {
    zul.connected = false;
    link.textContent = 'disconnected';
    setTimeout(connect, 2000);
  };
  socket.onmessage = event => {
    if (typeof event.data === 'string') {
      const message = JSON.parse(event.data);
      if (message.t === 'status') {
        zul.status = message;
        document.getElementById('status').textContent = message.line;
      }
      return;
    }
    const view = new DataView(event.data);
    if (view.getUint8(0) === 0x53) onScreenFrame(view);
    else if (view.getUint8(0) === 0x46) onFontFrame(view);
  };
}

// ---- keys -------------------------------------------------------------------
const down = new Set();

function boardShown() { return !document.getElementById('board-view').hidden; }

document.addEventListener('keydown', event => {
  if (!event.code || event.isComposing) return;
  event.preventDefault();
  down.add(event.code);
  send('d ' + event.code);
});
document.addEventListener('keyup', event => {
  if (!event.code) return;
  event.preventDefault();
  down.delete(event.code);
  send('u ' + event.code);
});
function releaseAll() {
  down.clear();
  send('r');
}
window.addEventListener('blur', releaseAll);
document.addEventListener('visibilitychange', () => { if (document.hidden) releaseAll(); });

function tapButton(label, tap, place) {
  const button = document.createElement('button');
  button.textContent = label;
  button.dataset.tap = tap;
  if (place) button.dataset.place = place;
  return button;
}

document.addEventListener('click', event => {
  const button = event.target.closest('button[data-tap]');
  if (!button) return;
  send('t ' + button.dataset.tap);
  if (!boardShown()) canvas.focus();
});

// ---- the pedalboard ---------------------------------------------------------
// Each button taps one key; its light is the cell the console lights for it
// ("row,column").
const SWITCHES = [
  ['Distortion', 'Space', '1,20'], ['Reverb', 'Enter', '1,58'], ['Meter', 'KeyA'], ['Clear echo', 'KeyB'],
  ['Values', 'KeyF'], ['Text', 'KeyG'], ['Help', 'KeyH'], ['Calc preset', 'Comma'], ['Calc all', 'Period'],
  ['MIDI restart', 'BracketLeft'], ['MIDI stop', 'BracketRight'], ['Volume <', 'KeyZ'], ['Volume >', 'KeyC'],
  ['Volume +', 'KeyS'], ['Volume -', 'KeyX'],
];
const MIXER = [
  ['MIDI L>L', 'Digit1', '2,21'], ['MIDI R>L', 'Digit2', '2,22'], ['MIDI L>R', 'Digit3', '2,24'],
  ['MIDI R>R', 'Digit4', '2,25'], ['CD L>L', 'Digit5', '2,30'], ['CD R>L', 'Digit6', '2,31'],
  ['CD L>R', 'Digit7', '2,33'], ['CD R>R', 'Digit8', '2,34'], ['Line L>L', 'Digit9', '2,41'],
  ['Line R>L', 'Digit0', '2,42'], ['Line L>R', 'Minus', '2,44'], ['Line R>R', 'Equal', '2,45'],
  ['Mic>L', 'Backslash', '2,51'], ['Mic>R', 'Backspace', '2,53'], ['AGC', 'KeyQ', '2,55'],
  ['Out CD L', 'KeyW', '3,29'], ['Out CD R', 'KeyE', '3,31'], ['Out Line L', 'KeyR', '3,38'],
  ['Out Line R', 'KeyT', '3,40'], ['Out Mic', 'KeyY', '3,46'], ['Gain in L', 'KeyU'], ['Gain in R', 'KeyI'],
  ['Gain out L', 'KeyO'], ['Gain out R', 'KeyP'],
];

function buildBoard() {
  const presets = document.getElementById('presets');
  for (let p = 1; p <= 12; p++)
    presets.appendChild(tapButton('F' + p + ' \u00b7 ' + String(p).padStart(2, '0'), 'F' + p, '1,' + (3 * p + 19)));
  const switches = document.getElementById('switches');
  for (const [label, key, place] of SWITCHES) switches.appendChild(tapButton(label, key, place));
  const mixer = document.getElementById('mixer');
  for (const [label, key, place] of MIXER) mixer.appendChild(tapButton(label, key, place));
}

function attrAt(row, column) { return zul.cells[(row * COLS + column) * 2 + 1]; }

function updateBoard() {
  for (const button of document.querySelectorAll('#board-view button[data-place]')) {
    const [row, column] = button.dataset.place.split(',').map(Number);
    button.classList.toggle('on', attrAt(row, column) === LIT);
  }
  let lit = 0;
  for (let row = 1; row <= 5; row++) if (attrAt(row, 2) === LIT) lit++;
  document.getElementById('meter').style.height = (lit * 20) + '%';
}

// The largest 4:3 picture the console view holds, on whole pixels when
// centred (a half-pixel offset blurs the cells' edges).
function fitScreen() {
  const view = document.getElementById('console-view');
  let width = Math.floor(Math.min(view.clientWidth, view.clientHeight * 4 / 3));
  if ((view.clientWidth - width) % 2) width--;
  let height = Math.floor(width * 3 / 4);
  if ((view.clientHeight - height) % 2) height--;
  canvas.style.width = width + 'px';
  canvas.style.height = height + 'px';
}
window.addEventListener('resize', fitScreen);

function showView(board) {
  document.getElementById('board-view').hidden = !board;
  document.getElementById('console-view').hidden = board;
  document.getElementById('show-board').classList.toggle('on', board);
  document.getElementById('show-console').classList.toggle('on', !board);
  if (!board) {
    fitScreen();
    canvas.focus();
  }
}
document.getElementById('show-console').addEventListener('click', () => showView(false));
document.getElementById('show-board').addEventListener('click', () => showView(true));

buildBoard();
fitScreen();
canvas.focus();
connect();
