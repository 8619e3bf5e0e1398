// Helpers of the web console's tests: a live zul33 with --web on a free
// loopback port (null audio, no terminal), Debian's chromium through
// playwright-core, raw WebSocket connections for the protocol tests, and a
// small runner that prints "N passed, N failed".
//
// Environment (set by web_console_test.cpp): ZUL33_BIN, the program;
// ZUL_RUN_TEMPLATE, a folder with FM.DAT and zul33.cfg copied for each run;
// ZUL_WORK_DIR, where the runs' folders go.
import { spawn } from 'node:child_process';
import crypto from 'node:crypto';
import fs from 'node:fs';
import net from 'node:net';
import path from 'node:path';

export const SKIP = 77;
const bin = process.env.ZUL33_BIN;
const template = process.env.ZUL_RUN_TEMPLATE;
const work = process.env.ZUL_WORK_DIR;

export function sleep(ms) { return new Promise(resolve => setTimeout(resolve, ms)); }

// Polls until check() is truthy; fails after the limit.
export async function waitFor(what, check, limitMs = 10000, stepMs = 20) {
  const end = Date.now() + limitMs;
  for (;;) {
    const value = await check();
    if (value) return value;
    if (Date.now() > end) throw new Error('timed out waiting for ' + what);
    await sleep(stepMs);
  }
}

function freePort() {
  return new Promise((resolve, reject) => {
    const server = net.createServer();
    server.on('error', reject);
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

let runCount = 0;

// Starts zul33 with the web console and waits for its report line.
export async function startZul(extra = []) {
  const dir = path.join(work, `run-${process.pid}-${++runCount}`);
  fs.rmSync(dir, { recursive: true, force: true });
  fs.cpSync(template, dir, { recursive: true });
  const port = await freePort();
  const args = ['--audio=null', '--screen=none', '--keys=none', `--web=127.0.0.1:${port}`,
                '--screen-dump=screen.txt', ...extra];
  const child = spawn(bin, args, { cwd: dir, stdio: ['ignore', 'pipe', 'pipe'] });
  const run = { child, dir, port, host: `127.0.0.1:${port}`, stdout: '', stderr: '', exit: null };
  child.stdout.on('data', d => { run.stdout += d; });
  child.stderr.on('data', d => { run.stderr += d; });
  run.exited = new Promise(resolve => child.on('exit', (code, signal) => { run.exit = { code, signal }; resolve(run.exit); }));
  const line = await waitFor('the web console report', () => /Web console: (\S+)(.*)\n/.exec(run.stdout) || run.exit, 20000);
  if (run.exit) throw new Error('zul33 ended at start: ' + run.stdout + run.stderr);
  run.url = line[1];
  run.report = line[0];
  run.file = name => path.join(dir, name);
  // Ends the run as a signal does (Esc) and waits for the exit.
  run.stop = async (limitMs = 15000) => {
    if (!run.exit) child.kill('SIGTERM');
    const timer = setTimeout(() => child.kill('SIGKILL'), limitMs);
    await run.exited;
    clearTimeout(timer);
    return run.exit;
  };
  return run;
}

// Debian's chromium, headless; a test that cannot start it is skipped.
export async function launchBrowser() {
  let chromium;
  try {
    ({ chromium } = await import('./node_modules/playwright-core/index.mjs'));
  } catch (e) {
    skip('playwright-core is not installed in tests/web (scripts/setup.sh installs it): ' + e.message);
  }
  const executablePath = ['/usr/bin/chromium', '/usr/bin/chromium-browser'].find(p => fs.existsSync(p));
  if (!executablePath) skip('Debian\'s chromium is not installed (scripts/setup.sh installs it)');
  try {
    return await chromium.launch({ executablePath, headless: true, timeout: 30000 });
  } catch (e) {
    skip('chromium does not start here: ' + e.message.split('\n')[0]);
  }
}

export function skip(reason) {
  console.log('skipped: ' + reason);
  process.exit(SKIP);
}

// ---- the screen ---------------------------------------------------------------
// The cells of a --screen-dump file: [text code points, attributes] per cell.
export function readDump(file) {
  const lines = fs.readFileSync(file, 'utf8').split('\n');
  const chars = [], attrs = [];
  for (let row = 0; row < 25; row++) chars.push(...Array.from(lines[row]).map(c => c.codePointAt(0)));
  for (let row = 0; row < 25; row++)
    for (let col = 0; col < 80; col++) attrs.push(parseInt(lines[26 + row].substr(col * 2, 2), 16));
  return { chars, attrs };
}

// A row of the page's model as text (printable ASCII, others as '.').
export function rowText(cells, row) {
  let text = '';
  for (let col = 0; col < 80; col++) {
    const c = cells[(row * 80 + col) * 2];
    text += c >= 0x20 && c < 0x7f ? String.fromCharCode(c) : c === 0 ? ' ' : '.';
  }
  return text;
}

export const attrAt = (cells, row, col) => cells[(row * 80 + col) * 2 + 1];

// ---- raw WebSocket connections --------------------------------------------------
// An upgrade request with the given headers; resolves with the status line
// and the socket (left open on 101).
export function wsConnect(port, { host, origin, token, protocol = 'zul33-console', pathname = '/' } = {}) {
  return new Promise((resolve, reject) => {
    const socket = net.connect(port, '127.0.0.1');
    const key = crypto.randomBytes(16).toString('base64');
    const target = pathname + (token !== undefined ? '?token=' + encodeURIComponent(token) : '');
    const h = host ?? `127.0.0.1:${port}`;
    const lines = [`GET ${target} HTTP/1.1`, `Host: ${h}`, 'Upgrade: websocket', 'Connection: Upgrade',
                   `Sec-WebSocket-Key: ${key}`, 'Sec-WebSocket-Version: 13'];
    if (origin !== null) lines.push(`Origin: ${origin ?? 'http://' + h}`);
    if (protocol) lines.push(`Sec-WebSocket-Protocol: ${protocol}`);
    let head = Buffer.alloc(0);
    const timer = setTimeout(() => { socket.destroy(); reject(new Error('no answer to the upgrade')); }, 5000);
    const onData = data => {
      head = Buffer.concat([head, data]);
      const end = head.indexOf('\r\n\r\n');
      if (end < 0) return;
      clearTimeout(timer);
      socket.off('data', onData);
      const status = Number(/^HTTP\/1\.1 (\d+)/.exec(head.toString('latin1'))?.[1] ?? 0);
      const rest = head.subarray(end + 4);
      resolve({ status, socket, rest });
    };
    socket.on('data', onData);
    socket.on('error', e => { clearTimeout(timer); resolve({ status: 0, socket, error: e, rest: Buffer.alloc(0) }); });
    socket.on('close', () => { clearTimeout(timer); resolve({ status: 0, socket, rest: Buffer.alloc(0) }); });
    socket.write(lines.join('\r\n') + '\r\n\r\n');
  });
}

// A masked client frame, as the protocol asks of clients.
export function wsFrame(payload, { opcode = 1, fin = true, mask = true } = {}) {
  const body = Buffer.isBuffer(payload) ? payload : Buffer.from(payload);
  const header = [((fin ? 0x80 : 0) | opcode)];
  const m = mask ? 0x80 : 0;
  if (body.length < 126) header.push(m | body.length);
  else if (body.length < 65536) header.push(m | 126, body.length >> 8, body.length & 255);
  else throw new Error('frame too long for this helper');
  const key = mask ? crypto.randomBytes(4) : Buffer.alloc(0);
  const out = Buffer.from(body);
  if (mask) for (let i = 0; i < out.length; i++) out[i] ^= key[i & 3];
  return Buffer.concat([Buffer.from(header), key, out]);
}

// Resolves with the close frame's status (or 0 for a connection that just
// ended) once the server closes the connection, answering its close frame
// as a client does; rejects after the limit. `rest` is what came after the
// upgrade's answer.
export function closedBy(connection, limitMs = 10000) {
  const { socket, rest } = connection;
  return new Promise((resolve, reject) => {
    let data = rest ?? Buffer.alloc(0), code = 0, answered = false;
    const timer = setTimeout(() => reject(new Error('the server did not close the connection')), limitMs);
    socket.on('data', d => {
      data = Buffer.concat([data, d]);
      // Walk the server's frames (unmasked, short lengths suffice here).
      let at = 0;
      while (at + 2 <= data.length) {
        let length = data[at + 1] & 0x7f, start = at + 2;
        if (length === 126) { length = data.readUInt16BE(at + 2); start = at + 4; }
        else if (length === 127) { length = Number(data.readBigUInt64BE(at + 2)); start = at + 10; }
        if (start + length > data.length) break;
        if ((data[at] & 0x0f) === 8) {
          if (length >= 2) code = data.readUInt16BE(start);
          if (!answered) socket.write(wsFrame(data.subarray(start, start + Math.min(length, 2)), { opcode: 8 }));
          answered = true;
        }
        at = start + length;
      }
      data = data.subarray(at);
    });
    const done = () => { clearTimeout(timer); resolve(code); };
    socket.on('close', done);
    socket.on('end', () => socket.destroy());
    socket.on('error', () => {});
  });
}

// ---- the runner ---------------------------------------------------------------
const tests = [];
export function test(name, body) { tests.push({ name, body }); }

// A late audio period on a loaded machine (other live runs at real-time
// priority) is not this test's fault every time: such a failure is tried
// once more, and fails only if it comes again.
export class TimingError extends Error {}

export async function runTests(cleanup = async () => {}) {
  let passed = 0, failed = 0;
  for (const t of tests) {
    for (let attempt = 1; ; attempt++) {
      const started = Date.now();
      try {
        await t.body();
        passed++;
        console.log(`ok ${t.name} (${Date.now() - started} ms)`);
      } catch (e) {
        if (e instanceof TimingError && attempt === 1) {
          console.log(`again ${t.name}, after a timing failure: ${e.message}`);
          continue;
        }
        failed++;
        console.log(`FAILED ${t.name}: ${e.stack || e}`);
      }
      break;
    }
  }
  await cleanup();
  console.log(`${passed} passed, ${failed} failed`);
  process.exit(failed ? 1 : 0);
}
