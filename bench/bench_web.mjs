// The web console, measured in Debian's chromium headless against a live
// zul33 (null back-end, 48000 Hz, no terminal):
//  - key to screen: from a key's keydown in the page to the page's model
//    showing its effect (F1 and F2 in turn, each pressed with the key gate
//    open, as a player's pedal presses come); target: median below 20 ms;
//  - CPU: the run's CPU time as a share of one core over the same seconds,
//    with --web and one page watching against no --web at all, runs
//    alternating, the screen standing still (null audio: the meter rests);
//    target: within 1 % of one core.
// Usage: node bench/bench_web.mjs ZUL33 RUNFOLDER [PRESSES] [SECONDS]
// (RUNFOLDER holds FM.DAT and zul33.cfg; bench_web.sh makes one).
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import net from 'node:net';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
const { chromium } = await import(path.join(here, '../tests/web/node_modules/playwright-core/index.mjs'));
const [bin, folder, pressesText = '40', secondsText = '10'] = process.argv.slice(2);
const presses = Number(pressesText), seconds = Number(secondsText);
const sleep = ms => new Promise(resolve => setTimeout(resolve, ms));
const median = values => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];

function freePort() {
  return new Promise(resolve => {
    const server = net.createServer().listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

async function start(web) {
  const dir = fs.mkdtempSync(path.join(folder, 'run-'));
  for (const name of ['FM.DAT', 'zul33.cfg']) fs.copyFileSync(path.join(folder, name), path.join(dir, name));
  const port = await freePort();
  const args = ['--audio=null', '--rate=48000', '--screen=none', '--keys=none'];
  if (web) args.push(`--web=127.0.0.1:${port}`);
  const child = spawn(bin, args, { cwd: dir, stdio: ['ignore', 'pipe', 'inherit'] });
  let out = '';
  child.stdout.on('data', d => { out += d; });
  const exited = new Promise(resolve => child.on('exit', resolve));
  const end = Date.now() + 20000;
  while (!/Audio: /.test(out) || (web && !/Web console: \S+\n/.test(out))) {
    if (Date.now() > end) throw new Error('zul33 did not start: ' + out);
    await sleep(20);
  }
  return { child, dir, url: `http://127.0.0.1:${port}/`, exited,
           stop: async () => { child.kill('SIGTERM'); await exited; fs.rmSync(dir, { recursive: true, force: true }); } };
}

// Time on a CPU of all threads of a process in seconds, from the
// scheduler's own count (exact, where the tick-sampled user and system
// times misjudge threads that wake briefly).
function cpuSeconds(pid) {
  let ns = 0;
  for (const task of fs.readdirSync(`/proc/${pid}/task`))
    ns += Number(fs.readFileSync(`/proc/${pid}/task/${task}/schedstat`, 'utf8').split(' ')[0]);
  return ns / 1e9;
}

async function cpuShare(run) {
  await sleep(1000);  // past the start
  const c0 = cpuSeconds(run.child.pid), t0 = Date.now();
  await sleep(seconds * 1000);
  return 100 * (cpuSeconds(run.child.pid) - c0) / ((Date.now() - t0) / 1000);
}

const browser = await chromium.launch({ executablePath: '/usr/bin/chromium', headless: true });

async function openPage(run) {
  const page = await browser.newPage({ viewport: { width: 1000, height: 700 } });
  await page.goto(run.url);
  await page.waitForFunction(() => window.zul.glyphs && window.zul.frames > 0);
  // The time of each keydown, and of the first frame that lit the preset.
  await page.evaluate(() => {
    window.benchDown = 0;
    document.addEventListener('keydown', e => { window.benchDown = e.timeStamp; }, true);
  });
  return page;
}

// Preset p lit on the preset row of the page's model.
const lit = (page, p) => page.evaluate(p => window.zul.cells[(80 + 3 * p + 19) * 2 + 1] === 0x0a, p);

async function keyToScreen() {
  const run = await start(true);
  const page = await openPage(run);
  const times = [];
  try {
    for (let i = 0; i < presses; i++) {
      const p = 1 + (i % 2 ? 0 : 1), key = 'F' + p;
      await page.evaluate(() => { window.benchSeen = 0; window.benchFrames = window.zul.frames; });
      await page.keyboard.down(key);
      const latency = await page.evaluate(async p => {
        const end = performance.now() + 2000;
        while (performance.now() < end) {
          if (window.zul.cells[(80 + 3 * p + 19) * 2 + 1] === 0x0a) return performance.now() - window.benchDown;
          await new Promise(r => setTimeout(r, 0));
        }
        return NaN;
      }, p);
      await page.keyboard.up(key);
      times.push(latency);
      await sleep(250);  // two ticks and more: the gate is open for the next press
    }
  } finally {
    await page.close();
    await run.stop();
  }
  return times;
}

const times = await keyToScreen();
console.log(`key to screen through the page, ${times.length} presses: median ${median(times).toFixed(1)} ms, ` +
            `min ${Math.min(...times).toFixed(1)}, max ${Math.max(...times).toFixed(1)} (target: median below 20 ms)`);

const without = [], watched = [];
for (let round = 0; round < 5; round++) {
  const plain = await start(false);
  without.push(await cpuShare(plain));
  await plain.stop();
  const web = await start(true);
  const page = await openPage(web);
  watched.push(await cpuShare(web));
  await page.close();
  await web.stop();
}
const a = median(without), b = median(watched);
console.log(`live CPU, null back-end, 48000 Hz, ${seconds} s, medians of 5 alternating runs: without --web ` +
            `${a.toFixed(2)} %, with one page watching ${b.toFixed(2)} % of one core, difference ` +
            `${(b - a).toFixed(2)} (target: within 1)`);
await browser.close();
process.exit(median(times) < 20 && Math.abs(b - a) <= 1 ? 0 : 1);
