// The console page in Debian's chromium, headless, against a live zul33:
// it shows the cells of --screen-dump (through its own model and on the
// screenshot), keys typed in it act as on the PC's keyboard, the
// pedalboard's buttons act once each, and two pages see the same screen.
import fs from 'node:fs';

import { CP437 } from './code_page_437.mjs';
import { attrAt, launchBrowser, readDump, rowText, runTests, sleep, startZul, test, TimingError, waitFor } from './support.mjs';

const LIT = 0x0a;
const browser = await launchBrowser();

async function openPage(run, viewport = { width: 660, height: 600 }) {
  const page = await browser.newPage({ viewport });
  const errors = [];
  page.on('pageerror', e => errors.push(e.message));
  page.errors = errors;
  await page.goto(run.url);
  await waitFor('the first screen', () => page.evaluate(() => window.zul.glyphs && window.zul.frames > 0));
  return page;
}

const model = page => page.evaluate(() => Array.from(window.zul.cells));

// The model once no frame has come for a while (null audio: the meter rests).
async function settledModel(page) {
  let last = -1;
  await waitFor('a still screen', async () => {
    const frames = await page.evaluate(() => window.zul.frames);
    const still = frames === last;
    last = frames;
    return still;
  }, 10000, 400);
  return model(page);
}

// A key as a finger gives it: down long enough for the program's key pass.
async function hold(page, key, ms = 250) {
  await page.keyboard.down(key);
  await sleep(ms);
  await page.keyboard.up(key);
  await sleep(150);
}

function presetLit(cells, p) { return attrAt(cells, 1, 3 * p + 19) === LIT && attrAt(cells, 1, 3 * p + 20) === LIT; }

test('the page shows the cells of the screen dump, and its glyphs on the screenshot', async () => {
  const run = await startZul();
  try {
    // A window large enough that every pixel of the 640 x 400 shows.
    const page = await openPage(run, { width: 1400, height: 1000 });
    const cells = await settledModel(page);
    const shot = await page.screenshot();
    // Esc through the page ends the run; the dump is the screen before the last mode set.
    await hold(page, 'Escape');
    const exit = await run.stop();
    if (exit.code !== 0) throw new Error('exit ' + JSON.stringify(exit) + run.stderr);
    const dump = readDump(run.file('screen.txt'));
    for (let cell = 0; cell < 2000; cell++) {
      const where = `row ${Math.floor(cell / 80)} column ${cell % 80}`;
      if (CP437[cells[cell * 2]] !== dump.chars[cell]) throw new Error(`character differs at ${where}`);
      if (cells[cell * 2 + 1] !== dump.attrs[cell]) throw new Error(`attribute differs at ${where}`);
    }
    if (!rowText(cells, 6).includes('No TXT file')) throw new Error('row 6: ' + rowText(cells, 6));
    // The screenshot of the window, the screen 4:3 for its 640 x 400 pixels:
    // each glyph pixel is sampled at its centre where the screen is shown and
    // must be the foreground or the background colour.
    const mismatches = await page.evaluate(async ({ png, picks, cells }) => {
      const bitmap = await createImageBitmap(new Blob([new Uint8Array(png)], { type: 'image/png' }));
      const c = new OffscreenCanvas(bitmap.width, bitmap.height);
      const g = c.getContext('2d');
      g.drawImage(bitmap, 0, 0);
      const box = document.getElementById('screen').getBoundingClientRect();
      const sx = box.width / 640, sy = box.height / 400;
      const palette = [0x000000, 0x0000aa, 0x00aa00, 0x00aaaa, 0xaa0000, 0xaa00aa, 0xaa5500, 0xaaaaaa,
                       0x555555, 0x5555ff, 0x55ff55, 0x55ffff, 0xff5555, 0xff55ff, 0xffff55, 0xffffff];
      const out = [];
      for (const [row, col] of picks) {
        // The cells of the screenshot's moment (the page has seen the end's clear since).
        const code = cells[(row * 80 + col) * 2], attr = cells[(row * 80 + col) * 2 + 1];
        for (let y = 0; y < 16; y++) for (let x = 0; x < 8; x++) {
          const on = window.zul.glyphs[code * 16 + y] & (0x80 >> x);
          const want = palette[on ? attr & 15 : (attr >> 4) & 7];
          const d = g.getImageData(Math.floor(box.left + (col * 8 + x + 0.5) * sx),
                                   Math.floor(box.top + (row * 16 + y + 0.5) * sy), 1, 1).data;
          const got = (d[0] << 16) | (d[1] << 8) | d[2];
          if (got !== want) out.push(`${row},${col} pixel ${x},${y}: ${got.toString(16)} not ${want.toString(16)}`);
        }
      }
      return out;
    }, { png: Array.from(shot), picks: [[0, 0], [0, 79], [6, 0], [1, 2], [4, 9], [24, 79], [1, 22]], cells });
    if (mismatches.length) throw new Error('screenshot differs: ' + mismatches.slice(0, 5).join('; '));
    const glyphs = await page.evaluate(() => Array.from(window.zul.glyphs.subarray(0xc9 * 16, 0xc9 * 16 + 16)));
    if (!glyphs.some(b => b)) throw new Error('the frame corner has an empty glyph');
    if (page.errors.length) throw new Error('page errors: ' + page.errors.join('; '));
    await page.close();
  } finally {
    await run.stop();
  }
});

test('keys typed in the page select presets, switch panels and edit a value', async () => {
  const run = await startZul();
  try {
    const page = await openPage(run);
    await hold(page, 'F3');
    await waitFor('preset 3', async () => presetLit(await model(page), 3));
    await hold(page, 'f');
    await waitFor('the presets values panel', async () => rowText(await model(page), 6).includes('Presets Values'));
    await hold(page, 'h');
    await waitFor('the help panel', async () => rowText(await model(page), 6).includes('Help'));
    await hold(page, 'f');
    await waitFor('the presets values panel again', async () => rowText(await model(page), 6).includes('Presets Values'));
    const before = await settledModel(page);
    // Home sets the selected parameter of preset 3 to its maximum.
    await hold(page, 'Home');
    const after = await waitFor('the value on the panel', async () => {
      const now = await model(page);
      for (let row = 7; row <= 23; row++) if (rowText(now, row) !== rowText(before, row)) return now;
      return null;
    });
    if (!presetLit(after, 3)) throw new Error('preset 3 no longer selected');
    await hold(page, 'Escape');
    const exit = await run.stop();
    if (exit.code !== 0) throw new Error('exit ' + JSON.stringify(exit));
    const original = fs.readFileSync(process.env.ZUL_RUN_TEMPLATE + '/zul33.cfg');
    const saved = fs.readFileSync(run.file('zul33.cfg'));
    if (saved[1] !== 3) throw new Error('saved preset ' + saved[1]);
    // Bytes 0 to 5 are the view, the preset and the cursors; the parameters come later.
    if (Buffer.compare(original.subarray(6), saved.subarray(6)) === 0) throw new Error('no parameter changed in the saved file');
    await page.close();
  } finally {
    await run.stop();
  }
});

test('each pedalboard button acts once', async () => {
  const run = await startZul();
  try {
    const page = await openPage(run, { width: 900, height: 700 });
    await page.click('#show-board');
    await page.click('#presets button:nth-child(5)');
    await waitFor('preset 5', async () => presetLit(await model(page), 5));
    const distortionOn = async () => attrAt(await model(page), 1, 20) === LIT;
    const agcOn = async () => attrAt(await model(page), 2, 55) === LIT;
    const startDistortion = await distortionOn(), startAgc = await agcOn();
    await page.click('button[data-tap="Space"]');
    await waitFor('distortion switched', async () => (await distortionOn()) !== startDistortion);
    await page.click('button[data-tap="KeyQ"]');
    await waitFor('AGC switched', async () => (await agcOn()) !== startAgc);
    // Several key passes later each is still switched once, not back again.
    await sleep(1200);
    if ((await distortionOn()) === startDistortion) throw new Error('distortion switched twice');
    if ((await agcOn()) === startAgc) throw new Error('AGC switched twice');
    if (!(await page.locator('button[data-tap="Space"]').evaluate(b => b.classList.contains('on') === (window.zul.cells[(80 + 20) * 2 + 1] === 0x0a))))
      throw new Error('the Distortion button does not show the switch');
    await page.click('button[data-tap="Space"]');
    await waitFor('distortion back', async () => (await distortionOn()) === startDistortion);
    const status = await page.evaluate(() => window.zul.status);
    if (!status || status.backEnd !== 'null') throw new Error('status ' + JSON.stringify(status));
    if (status.latePeriods !== 0) throw new TimingError('status ' + JSON.stringify(status));
    const line = await page.locator('#status').textContent();
    if (!line.includes('Audio null')) throw new Error('status line: ' + line);
    await page.close();
  } finally {
    await run.stop();
  }
});

test('two pages see the same screen', async () => {
  const run = await startZul();
  try {
    const first = await openPage(run), second = await openPage(run);
    await hold(first, 'F7');
    await waitFor('preset 7 on the second page', async () => presetLit(await model(second), 7));
    await hold(second, 'h');
    await waitFor('both the same', async () => {
      const a = await model(first), b = await model(second);
      return rowText(a, 6).includes('Help') && a.every((v, i) => v === b[i]);
    });
    await first.close();
    await second.close();
  } finally {
    await run.stop();
  }
});

test('--font=866: the page gets the Cyrillic glyphs', async () => {
  const plain = await startZul(), cyrillic = await startZul(['--font=866']);
  try {
    const a = await openPage(plain), b = await openPage(cyrillic);
    const glyph = (page, code) => page.evaluate(code => Array.from(window.zul.glyphs.subarray(code * 16, code * 16 + 16)), code);
    if ((await b.evaluate(() => window.zul.codePage)) !== 866) throw new Error('not code page 866');
    // 0x80 is C cedilla in 437 and the capital A of Cyrillic in 866; the frame lines are the same.
    if ((await glyph(a, 0x80)).join() === (await glyph(b, 0x80)).join()) throw new Error('the same glyph for 0x80');
    if ((await glyph(a, 0xcd)).join() !== (await glyph(b, 0xcd)).join()) throw new Error('the frame line differs');
    await a.close();
    await b.close();
  } finally {
    await plain.stop();
    await cyrillic.stop();
  }
});

test('focus lost: every key comes up', async () => {
  const run = await startZul();
  try {
    const page = await openPage(run);
    // F4 held across the blur would repeat; after the blur it is up, so
    // F2 chosen later stays chosen.
    await page.keyboard.down('F4');
    await waitFor('preset 4', async () => presetLit(await model(page), 4), 3000);
    await page.evaluate(() => window.dispatchEvent(new Event('blur')));
    const sent = await page.evaluate(() => window.zul.sent.slice(-1)[0]);
    if (sent !== 'r') throw new Error('the page sent ' + sent);
    await sleep(300);
    await hold(page, 'F2');
    await sleep(600);
    if (!presetLit(await model(page), 2)) throw new Error('F4 still acts after the blur');
    await page.keyboard.up('F4');
    await page.close();
  } finally {
    await run.stop();
  }
});

await runTests(() => browser.close());
