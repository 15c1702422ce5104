// Drives the web page in headless Chromium (the system's, through
// playwright-core) and checks what its terminal shows.
//   node drive_page.js URL SCREENSHOT STEP...
// Steps: wait:TEXT (the screen shows TEXT), type:TEXT (keys, \r for Enter),
// status:TEXT (the status line shows TEXT), ended:TEXT (the page has seen its
// socket close and the status line then says exactly TEXT), gone:TEXT (the
// screen no longer shows TEXT), next:TEXT (TEXT has come to the terminal since
// the last next: step's TEXT, which it moves past), and for transfers:
//   transfer:TEXT   the transfer line shows TEXT (seen as it changes)
//   download:PATH   the next browser download is saved at PATH ("downloaded
//                   NAME" is printed)
//   upload:PATH     the upload's file picker is given the file PATH
//   cancel:TEXT     Cancel is clicked, inside the page, the moment the
//                   transfer line shows TEXT
//   idle:           no transfer has started since the page was loaded
// Each wait is bounded; the screen, the status line and the number of
// downloads are printed at the end. Exit status 0 when every step passed, 1
// otherwise. With KV_STEP_TIMES set, the time each step ended is printed as
// "step N done at MS frames F bytes B" (milliseconds, and the WebSocket
// messages and their bytes the page has had so far, for the benchmarks).
// With KV_PAGE_FILES=DIR the page and its files come from DIR instead of
// URL's server, so the page loads with no host behind URL.
'use strict';
const { chromium } = require('playwright-core');

const [url, screenshot, ...steps] = process.argv.slice(2);
const kWaitMs = 30000;

async function screenText(page) {
  return page.evaluate(() => {
    const t = window.korvanelTerm;
    if (!t) return '';
    const lines = [];
    for (let i = 0; i < t.rows; i++) {
      const line = t.buffer.active.getLine(t.buffer.active.viewportY + i);
      lines.push(line ? line.translateToString(true) : '');
    }
    return lines.join('\n');
  });
}

async function until(page, what, pred) {
  const end = Date.now() + kWaitMs;
  for (;;) {
    if (await pred()) return;
    if (Date.now() > end) throw new Error('timed out waiting for ' + what);
    await page.waitForTimeout(50);
  }
}

(async () => {
  const browser = await chromium.launch({
    executablePath: process.env.KV_CHROMIUM || '/usr/bin/chromium',
    args: ['--no-sandbox', '--disable-gpu', '--no-first-run', '--disable-extensions',
           '--disable-background-networking', '--disable-component-update'],
  });
  let failed = null;
  const page = await browser.newPage({ viewport: { width: 900, height: 560 },
                                      acceptDownloads: true });
  page.on('pageerror', (e) => { failed = failed || new Error('page error: ' + e.message); });
  const downloads = [];
  let saved = 0;
  page.on('download', (d) => downloads.push(d));
  // Everything the terminal is given, for next:.
  await page.addInitScript(() => {
    window.korvanelSeen = '';
    let term = null;
    Object.defineProperty(window, 'korvanelTerm', {
      get: () => term,
      set: (t) => {
        term = t;
        const write = t.write.bind(t);
        t.write = (data, done) => {
          window.korvanelSeen += typeof data === 'string' ? data : new TextDecoder().decode(data);
          return write(data, done);
        };
      },
    });
  });
  const timed = !!process.env.KV_STEP_TIMES;
  if (timed) {
    // The messages the page's socket delivers, counted as they arrive.
    await page.addInitScript(() => {
      const counted = { frames: 0, bytes: 0 };
      window.korvanelFrames = counted;
      const Native = window.WebSocket;
      window.WebSocket = class extends Native {
        constructor(...args) {
          super(...args);
          this.addEventListener('message', (e) => {
            counted.frames++;
            counted.bytes += e.data.byteLength || 0;
          });
        }
      };
    });
  }
  let seenFrom = 0;
  const files = process.env.KV_PAGE_FILES;
  if (files) {
    const fs = require('fs');
    const path = require('path');
    const types = { '.html': 'text/html', '.js': 'text/javascript', '.css': 'text/css' };
    await page.route('**/*', (route) => {
      const name = new URL(route.request().url()).pathname.slice(1) || 'index.html';
      const file = path.join(files, path.basename(name));
      if (!fs.existsSync(file)) return route.fulfill({ status: 404, body: '' });
      return route.fulfill({ contentType: types[path.extname(file)], body: fs.readFileSync(file) });
    });
  }
  try {
    await page.goto(url);
    const started = Date.now();
    for (const [n, step] of steps.entries()) {
      const at = step.indexOf(':');
      const kind = step.slice(0, at);
      const arg = step.slice(at + 1).replace(/\\r/g, '\r');
      if (kind === 'wait') {
        await until(page, arg, async () => (await screenText(page)).includes(arg));
      } else if (kind === 'gone') {
        await until(page, 'no ' + arg, async () => !(await screenText(page)).includes(arg));
      } else if (kind === 'status') {
        await until(page, 'status ' + arg, async () =>
          (await page.textContent('#status')).includes(arg));
      } else if (kind === 'next') {
        let at = -1;
        await until(page, arg, async () => {
          at = (await page.evaluate(() => window.korvanelSeen)).indexOf(arg, seenFrom);
          return at >= 0;
        });
        seenFrom = at + arg.length;
      } else if (kind === 'transfer') {
        // Seen the moment the line changes (the benchmarks time it).
        const seen = await page.evaluate(([text, ms]) => new Promise((resolve) => {
          const line = document.querySelector('#transfer-line');
          const shows = () => line.textContent.includes(text);
          if (shows()) return resolve(true);
          const watch = new MutationObserver(() => {
            if (shows()) {
              watch.disconnect();
              resolve(true);
            }
          });
          watch.observe(line, { childList: true, characterData: true, subtree: true });
          setTimeout(() => resolve(shows()), ms);
        }), [arg, kWaitMs]);
        if (!seen) throw new Error('timed out waiting for transfer ' + arg);
      } else if (kind === 'download') {
        await until(page, 'a download', async () => downloads.length > saved);
        const d = downloads[saved++];
        await d.saveAs(arg);
        console.log('downloaded ' + d.suggestedFilename());
      } else if (kind === 'upload') {
        await page.waitForSelector('#transfer-file', { state: 'visible', timeout: kWaitMs });
        await page.setInputFiles('#transfer-file', arg);
      } else if (kind === 'cancel') {
        await page.evaluate((text) => {
          const line = document.getElementById('transfer-line');
          const look = new MutationObserver(() => {
            if (!line.textContent.includes(text)) return;
            look.disconnect();
            document.getElementById('transfer-cancel').click();
          });
          look.observe(line, { childList: true, characterData: true, subtree: true });
        }, arg);
      } else if (kind === 'idle') {
        const state = await page.evaluate(() => ({
          hidden: document.getElementById('transfer').hidden,
          active: window.korvanelTransfers.active(),
        }));
        if (!state.hidden || state.active) throw new Error('a transfer has started');
      } else if (kind === 'ended') {
        await until(page, 'the socket\'s end', async () =>
          (await page.getAttribute('#status', 'data-ended')) === '1');
        const shown = await page.textContent('#status');
        if (shown !== arg) throw new Error('status after the end: ' + shown);
      } else if (kind === 'type') {
        await page.click('#screen');
        for (const ch of arg) {
          if (ch === '\r') await page.keyboard.press('Enter');
          else await page.keyboard.type(ch);
        }
      } else {
        throw new Error('unknown step ' + step);
      }
      if (failed) throw failed;
      if (timed) {
        const at = Date.now() - started;
        const f = await page.evaluate(() => window.korvanelFrames);
        console.log('step ' + n + ' done at ' + at + ' frames ' + f.frames + ' bytes ' + f.bytes);
      }
    }
  } catch (e) {
    failed = e;
  }
  try {
    if (screenshot) await page.screenshot({ path: screenshot });
    console.log(await screenText(page));
    console.log('status: ' + (await page.textContent('#status')));
    console.log('transfer: ' + (await page.textContent('#transfer-line')));
    console.log('downloads: ' + downloads.length);
  } catch (e) {
    failed = failed || e;
  }
  await browser.close();
  if (failed) {
    console.error('drive_page: ' + failed.message);
    process.exit(1);
  }
})();
