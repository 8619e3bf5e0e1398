// The web console's server against hostile and broken clients, over raw
// sockets: wrong token, wrong Host and Origin, oversized, malformed and
// binary frames, too many messages, too many clients, a thousand connects in
// a row and a client that never reads are each refused or closed; the audio
// has no late period through all of it, and the program ends in order with
// clients still connected.
import fs from 'node:fs';
import http from 'node:http';

import { closedBy, runTests, sleep, startZul, test, TimingError, waitFor, wsConnect, wsFrame } from './support.mjs';

const TOKEN = 'a-secret-token-for-the-tests-0123456789';
const POLICY = 1008;  // the close status of a policy violation

function get(port, pathname, headers = {}) {
  return new Promise((resolve, reject) => {
    const request = http.get({ host: '127.0.0.1', port, path: pathname, headers, timeout: 5000 }, response => {
      let body = '';
      response.on('data', d => { body += d; });
      response.on('end', () => resolve({ status: response.statusCode, body, headers: response.headers }));
    });
    request.on('timeout', () => request.destroy(new Error('no answer')));
    request.on('error', reject);
  });
}

// Late periods and xruns of the exit report ("Audio xruns: N (server), late: P periods, S samples").
function lateReport(run) {
  const match = /Audio xruns: (\d+) \(server\), late: (\d+) periods, (\d+) samples/.exec(run.stdout);
  if (!match) throw new Error('no audio report: ' + run.stdout.slice(-400));
  return { xruns: Number(match[1]), late: Number(match[2]) };
}

async function withRun(extra, body) {
  const run = await startZul(extra);
  try {
    await body(run);
    const exit = await run.stop();
    if (exit.code !== 0) throw new Error('exit ' + JSON.stringify(exit) + ' ' + run.stderr);
    if (lateReport(run).late !== 0) throw new TimingError('late periods: ' + lateReport(run).late);
  } finally {
    await run.stop();
  }
}

test('the token, the Host and the Origin are checked on the page and the socket', async () => {
  const dir = fs.mkdtempSync(process.env.ZUL_WORK_DIR + '/token-');
  fs.writeFileSync(dir + '/token', TOKEN + '\n');
  await withRun([`--web-token-file=${dir}/token`], async run => {
    if (!run.report.includes('the token of --web-token-file') || run.report.includes(TOKEN)) throw new Error('report: ' + run.report);
    const cases = [
      ['/', 403], ['/?token=wrong', 403], ['/?token=' + TOKEN.slice(0, -1), 403], [`/?token=${TOKEN}x`, 403],
      [`/?token=${TOKEN}`, 200], ['/console.js', 200], ['/console.css', 200], ['/../../etc/passwd', 403],
      [`/etc/passwd?token=${TOKEN}`, 404], [`/console.js?token=${TOKEN}`, 200],
    ];
    for (const [pathname, status] of cases) {
      const got = (await get(run.port, pathname)).status;
      if (got !== status) throw new Error(`${pathname}: ${got}, not ${status}`);
    }
    const page = await get(run.port, `/?token=${TOKEN}`);
    if (!/frame-ancestors 'none'/.test(page.headers['content-security-policy'])) throw new Error('no CSP');
    const rebound = await get(run.port, `/?token=${TOKEN}`, { Host: 'attacker.example:' + run.port });
    if (rebound.status !== 403) throw new Error('a foreign Host got ' + rebound.status);
    const sockets = [
      [{ token: 'wrong' }, false], [{}, false], [{ token: TOKEN, origin: 'http://attacker.example' }, false],
      [{ token: TOKEN, origin: null }, false], [{ token: TOKEN, host: 'attacker.example' }, false],
      [{ token: TOKEN, protocol: 'other' }, false], [{ token: TOKEN, protocol: null }, false], [{ token: TOKEN }, true],
    ];
    for (const [options, allowed] of sockets) {
      const { status, socket } = await wsConnect(run.port, options);
      socket.destroy();
      if ((status === 101) !== allowed) throw new Error(`${JSON.stringify(options)}: status ${status}`);
    }
    if (!/wrong or missing token/.test(run.stderr) || !/Origin/.test(run.stderr)) throw new Error('log: ' + run.stderr);
  });
});

test('oversized, malformed and binary messages close that connection only', async () => {
  await withRun([], async run => {
    const watcher = await wsConnect(run.port);
    if (watcher.status !== 101) throw new Error('watcher refused');
    let watcherClosed = false;
    watcher.socket.on('close', () => { watcherClosed = true; });
    watcher.socket.on('data', () => {});
    const cases = [
      ['too long', wsFrame('d ' + 'K'.repeat(200))],
      ['long in fragments', Buffer.concat([wsFrame('d ' + 'K'.repeat(40), { fin: false }), wsFrame('K'.repeat(40), { opcode: 0 })])],
      ['unknown', wsFrame('x KeyA')],
      ['bad code', wsFrame('d Key<A>')],
      ['junk after the code', wsFrame('d KeyA junk')],
      ['empty', wsFrame('')],
      ['binary', wsFrame(Buffer.from([0x64, 0x20, 0x41]), { opcode: 2 })],
      ['not UTF-8', wsFrame(Buffer.from([0x64, 0x20, 0xff, 0xfe]))],
      ['huge length', Buffer.concat([Buffer.from([0x81, 0xff, 0x7f, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 1, 2, 3, 4]),
                                     Buffer.alloc(100, 0x41)])],
    ];
    for (const [name, bytes] of cases) {
      const { status, socket, rest } = await wsConnect(run.port);
      if (status !== 101) throw new Error(name + ': refused at the upgrade');
      const closed = closedBy({ socket, rest }, 5000);
      socket.write(bytes);
      await closed.catch(e => { throw new Error(name + ': ' + e.message); });
    }
    // Unknown keys of the browser are not the PC's: ignored, not an error.
    const polite = await wsConnect(run.port);
    polite.socket.on('data', () => {});
    polite.socket.write(Buffer.concat([wsFrame('d MetaLeft'), wsFrame('u MetaLeft'), wsFrame('t AudioVolumeUp')]));
    await sleep(300);
    if (polite.socket.destroyed) throw new Error('a well-formed unknown key closed the connection');
    polite.socket.destroy();
    if (watcherClosed) throw new Error('another client was closed');
    if (!/message too long; closed/.test(run.stderr) || !/binary frame; closed/.test(run.stderr)) throw new Error('log: ' + run.stderr);
    watcher.socket.destroy();
  });
});

test('a flood of messages closes the connection, and the client count is bounded', async () => {
  await withRun([], async run => {
    const flood = await wsConnect(run.port);
    flood.socket.on('data', () => {});
    const closed = closedBy(flood, 10000);
    const frames = [];
    for (let i = 0; i < 1000; i++) frames.push(wsFrame('a'));
    flood.socket.write(Buffer.concat(frames));
    // The close frame may be lost to the reset of a socket closed with unread data.
    const code = await closed;
    if (code !== POLICY && code !== 0) throw new Error('flood closed with ' + code);
    if (!/too many messages; closed/.test(run.stderr)) throw new Error('log: ' + run.stderr);
    const clients = [];
    for (let i = 0; i < 8; i++) {
      const c = await wsConnect(run.port);
      if (c.status !== 101) throw new Error('client ' + (i + 1) + ' refused');
      c.socket.on('data', () => {});
      clients.push(c);
    }
    const ninth = await wsConnect(run.port);
    ninth.socket.destroy();
    if (ninth.status === 101) throw new Error('a ninth client was let in');
    if (!/too many clients/.test(run.stderr)) throw new Error('log: ' + run.stderr);
    // The program ends in order with all eight still connected.
    const closings = clients.map(c => closedBy(c, 15000));
    const exit = await run.stop();
    if (exit.code !== 0) throw new Error('exit ' + JSON.stringify(exit));
    await Promise.all(closings);
    if (!/Audio xruns/.test(run.stdout)) throw new Error('no orderly end: ' + run.stdout.slice(-300));
  });
});

test('a thousand connects in a row, then the page still loads', async () => {
  await withRun([], async run => {
    const started = Date.now();
    for (let i = 0; i < 1000; i++) {
      const { status, socket } = await wsConnect(run.port);
      if (status !== 101) throw new Error(`connect ${i}: status ${status}`);
      socket.destroy();
      if (Date.now() - started > 60000) throw new Error('connects too slow: ' + i + ' in 60 s');
    }
    await waitFor('the page', async () => (await get(run.port, '/')).status === 200, 5000);
    const c = await wsConnect(run.port);
    if (c.status !== 101) throw new Error('refused after the loop');
    c.socket.destroy();
  });
});

test('a client that never reads is dropped; one that reads stays', async () => {
  await withRun([], async run => {
    const stalled = await wsConnect(run.port);
    stalled.socket.pause();  // reads nothing: no frame is ever answered
    const reader = await wsConnect(run.port);
    let frames = 0;
    reader.socket.on('data', d => {
      // Answer every screen frame as the page does ('S' after a short header).
      for (let at = d.indexOf(0x53); at >= 0; at = d.indexOf(0x53, at + 1)) { frames++; reader.socket.write(wsFrame('a')); }
    });
    await waitFor('the stalled client dropped', () => /does not read its frames; closed/.test(run.stderr), 20000, 100);
    const closed = closedBy(stalled, 5000);
    stalled.socket.resume();
    await closed;
    if (reader.socket.destroyed || frames === 0) throw new Error('the reading client was dropped too');
    reader.socket.destroy();
  });
});

await runTests();
