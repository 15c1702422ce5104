// The web page's ZModem (web/transfer.js) under node, against lrzsz's sz and
// rz as the host's batch files run them: whole files both ways in any
// framing, names, limits, a cancel from either side, garbage inside a
// session, text that only looks like a session start, and the time-outs on
// a clock of the test's own.
'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const { spawn } = require('node:child_process');
const crypto = require('node:crypto');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const Transfer = require('../../web/transfer.js');
const Zmodem = require('../../web/node_modules/zmodem.js');

console.debug = () => {};  // the library's notes on what the peer asked for
const kWaitMs = 60000;
const MiB = 1024 * 1024;

function tempDir() {
  return fs.mkdtempSync(path.join(os.tmpdir(), 'kv_page_'));
}

// Polls `pred` until it holds; fails after kWaitMs.
async function until(what, pred) {
  for (const end = Date.now() + kWaitMs; !pred();) {
    if (Date.now() > end) throw new Error('timed out waiting for ' + what);
    await new Promise((r) => setTimeout(r, 5));
  }
}

// The page's side of a call: the transfers with every hook recorded;
// `page.after`, when set, runs (as a microtask) after each of them.
function pageSide(extra = {}) {
  const page = { terminal: [], host: [], saved: [], begun: [], lines: [], ended: [] };
  const hook = (f) => (...args) => {
    f(...args);
    if (page.after) queueMicrotask(page.after);
  };
  page.t = Transfer.create(Object.assign({
    toTerminal: hook((b) => page.terminal.push(...b)),
    toHost: hook((b) => { page.host.push(...b); if (page.peer) page.peer.write(b); }),
    save: hook((name, chunks) => page.saved.push({ name, data: Buffer.concat(chunks) })),
    begin: hook((kind) => page.begun.push(kind)),
    line: hook((text) => page.lines.push(text)),
    end: hook((text) => page.ended.push(text)),
    backlog: () => (page.peer ? page.peer.backlog() : 0),
  }, extra));
  page.text = () => Buffer.from(page.terminal).toString('latin1');
  return page;
}

// A shell on pipes standing in for the host's lent line: what it writes
// reaches the page in pieces of `split()` bytes (after `tamper`), what the
// page sends goes to its standard input.
function host(page, script, cwd, split = () => 4096, tamper = null) {
  const child = spawn('sh', ['-c', script], { cwd, stdio: ['pipe', 'pipe', 'ignore'] });
  const h = { exit: null, seen: 0 };
  child.stdin.on('error', () => {});
  page.peer = {
    write: (b) => { if (!child.stdin.destroyed) child.stdin.write(b); },
    backlog: () => child.stdin.writableLength,
  };
  child.stdout.on('data', (d) => {
    if (tamper) d = tamper(d, h.seen);
    h.seen += d.length;
    for (let at = 0; at < d.length;) {
      const n = Math.max(1, Math.min(split(), d.length - at));
      page.t.consume(new Uint8Array(d.subarray(at, at + n)));
      at += n;
    }
  });
  child.on('close', (code, signal) => { h.exit = code === null ? signal : code; });
  h.child = child;
  h.ended = () => until('the host side to end', () => h.exit !== null);
  return h;
}

// Behind the peer the shell writes a line of text, as the host does, and
// ends with the peer's status.
const kAfter = "; s=$?; printf '\\r\\nafter\\r\\n'; exit $s";

// Timers that run only when the test moves the clock.
function fakeClock() {
  let now = 0;
  let timers = [];
  return {
    now: () => now,
    setTimeout: (f, ms) => {
      const timer = { at: now + ms, f };
      timers.push(timer);
      return timer;
    },
    clearTimeout: (timer) => { timers = timers.filter((x) => x !== timer); },
    advance(ms) {
      now += ms;
      for (;;) {
        const due = timers.filter((x) => x.at <= now).sort((a, b) => a.at - b.at)[0];
        if (!due) break;
        timers = timers.filter((x) => x !== due);
        due.f();
      }
    },
  };
}

test('downloads arrive whole under their names, whatever the framing', async (t) => {
  const cp437Name = Buffer.from([0x43, 0x41, 0x46, 0x90, 0x2e, 0x54, 0x58, 0x54]);  // CAFÉ.TXT
  const cases = [
    { what: '1 MiB in 4096-byte frames', files: [['RANDOM.BIN', crypto.randomBytes(MiB)]] },
    { what: '1 MiB in frames of 1 to 40 bytes (every header split)',
      files: [['RANDOM.BIN', crypto.randomBytes(MiB)]], split: () => 1 + crypto.randomInt(40) },
    { what: 'a small file in frames of 1 byte (every split of the session start)',
      files: [['SMALL.BIN', crypto.randomBytes(3000)]], split: () => 1 },
    { what: 'an empty file', files: [['EMPTY.TXT', Buffer.alloc(0)]] },
    { what: '20 MB', files: [['BIG.BIN', crypto.randomBytes(20 * 1000 * 1000)]] },
    { what: 'two files, taken one by one',
      files: [['A.TXT', Buffer.from('first\n')], ['B.TXT', crypto.randomBytes(70000)]] },
    { what: 'a CP437 name', files: [[cp437Name, Buffer.from('caf\xe9', 'latin1')]],
      expect: ['CAF\u00c9.TXT'] },
    { what: 'a UTF-8 name', files: [['Gr\u00fc\u00dfe.txt', Buffer.from('hallo')]] },
    // Flow control the line may add inside the data is no part of it.
    { what: 'XON and XOFF between the data bytes', files: [['RANDOM.BIN', crypto.randomBytes(MiB)]],
      tamper: (d, seen) => {
        const out = [];
        for (let i = 0; i < d.length; i++) {
          const at = seen + i;
          if (at > 4000 && at < 1000000 && at % 997 === 0) out.push(at % 2 ? 0x11 : 0x93);
          out.push(d[i]);
        }
        return Buffer.from(out);
      } },
  ];
  for (const c of cases) {
    await t.test(c.what, async () => {
      const dir = tempDir();
      for (const [name, data] of c.files)
        fs.writeFileSync(Buffer.concat([Buffer.from(dir + '/'), Buffer.from(name)]), data);
      const page = pageSide();
      const h = host(page, 'sz -b -e -- *' + kAfter, dir, c.split, c.tamper);
      await h.ended();
      await until('the terminal', () => page.text().endsWith('after\r\n'));
      assert.equal(h.exit, 0);
      assert.deepEqual(page.begun, ['download']);
      assert.equal(page.saved.length, c.files.length);
      c.files.forEach(([name, data], i) => {
        assert.equal(page.saved[i].name, c.expect ? c.expect[i] : name);
        assert.ok(page.saved[i].data.equals(data), 'the content of ' + page.saved[i].name);
      });
      assert.match(page.ended[0], /^Received /);
      // The terminal had the text around the session, none of the session.
      assert.equal(page.text(), '\r\nafter\r\n');
      assert.equal(page.t.active(), false);
      fs.rmSync(dir, { recursive: true });
    });
  }
});

test('uploads land whole under the chosen name', async (t) => {
  const cases = [
    { name: 'up.bin', data: crypto.randomBytes(MiB) },
    { name: 'empty.txt', data: Buffer.alloc(0) },
    { name: 'big.bin', data: crypto.randomBytes(20 * 1000 * 1000) },
    { name: 'Gr\u00fc\u00dfe.bin', data: crypto.randomBytes(5000) },
  ];
  for (const c of cases) {
    await t.test(c.name, async () => {
      const dir = tempDir();
      const page = pageSide();
      const h = host(page, 'rz -b' + kAfter, dir);
      await until('the file picker', () => page.t.waitingForFile());
      assert.equal(page.t.choose(new File([c.data], c.name)), true);
      await h.ended();
      await until('the terminal', () => page.text().endsWith('after\r\n'));
      assert.equal(h.exit, 0);
      assert.ok(fs.readFileSync(path.join(dir, c.name)).equals(c.data));
      assert.equal(page.ended[0], 'Sent ' + c.name + ' (' + c.data.length + ' bytes).');
      assert.ok(page.lines.some((l) => /^Sending .*: \d+ of \d+ bytes/.test(l)));
      fs.rmSync(dir, { recursive: true });
    });
  }
});

test('a cancel from the page at each stage ends the session on both sides', async (t) => {
  const cases = [
    { what: 'download, before the offer', script: 'sz -b -e -- FILE.BIN',
      when: (page) => page.host.length > 0, text: 'Transfer cancelled.' },
    { what: 'download, midway', script: 'sz -b -e -- FILE.BIN',
      when: (page) => page.lines.some((l) => / of 1048576 bytes/.test(l)),
      text: 'Transfer cancelled.' },
    { what: 'upload, at the file picker', script: 'rz -b', choose: null,
      when: (page) => page.t.waitingForFile(), text: 'No file chosen: the upload is cancelled.' },
    { what: 'upload, midway', script: 'rz -b', choose: crypto.randomBytes(8 * MiB),
      when: (page) => page.lines.some((l) => /^Sending .*: [1-9]\d* of/.test(l)),
      text: 'Transfer cancelled.' },
  ];
  for (const c of cases) {
    await t.test(c.what, async () => {
      const dir = tempDir();
      fs.writeFileSync(path.join(dir, 'FILE.BIN'), crypto.randomBytes(MiB));
      // The cancel comes the moment the stage is reached, right after the
      // hook that shows it.
      const page = pageSide();
      let cancelled = false;
      page.after = () => {
        if (cancelled || !c.when(page)) return;
        cancelled = true;
        if (c.choose === null) page.t.choose(null);
        else page.t.cancel();
      };
      const h = host(page, c.script + kAfter, dir);
      if (c.choose) {
        await until('the file picker', () => page.t.waitingForFile());
        page.t.choose(new File([c.choose], 'up.bin'));
      }
      await h.ended();
      assert.ok(cancelled);
      assert.notEqual(h.exit, 0);
      assert.deepEqual(page.ended, [c.text]);
      assert.deepEqual(page.saved, []);
      await until('the terminal back', () => !page.t.active());
      // The cancel the page sends: eight CAN and ten backspaces.
      const sent = Buffer.from(page.host).toString('latin1');
      assert.ok(sent.includes('\x18'.repeat(8) + '\b'.repeat(10)));
      fs.rmSync(dir, { recursive: true });
    });
  }
});

test('a download cancelled from the page gives the terminal the host text after it', async () => {
  const dir = tempDir();
  fs.writeFileSync(path.join(dir, 'FILE.BIN'), crypto.randomBytes(4 * MiB));
  // On a clock that stands still, only the host's own cancel ends the drop.
  const page = pageSide(fakeClock());
  const h = host(page, 'sz -b -e -- FILE.BIN' + kAfter, dir);
  await until('the data', () => page.lines.some((l) => / of 4194304 bytes/.test(l)));
  page.t.cancel();
  await h.ended();
  await until('the text after', () => page.text().endsWith('after\r\n'));
  // What sz still had on the way was dropped, up to the line end behind
  // its own cancel.
  assert.equal(page.text(), '\r\nafter\r\n');
  fs.rmSync(dir, { recursive: true });
});

test('a cancel from the host ends the session and gives the terminal back', async (t) => {
  const cases = [
    { what: 'sz killed midway', script: 'sz -b -e -- FILE.BIN',
      when: (page) => page.lines.some((l) => / of 4194304 bytes/.test(l)) },
    { what: 'rz killed at the file picker', script: 'rz -b', when: (page) => page.t.waitingForFile() },
  ];
  for (const c of cases) {
    await t.test(c.what, async () => {
      const dir = tempDir();
      fs.writeFileSync(path.join(dir, 'FILE.BIN'), crypto.randomBytes(4 * MiB));
      const page = pageSide(fakeClock());
      // The peer tells its pid, so that the test ends that one alone.
      const h = host(page, "sh -c 'echo $$ > pid; exec " + c.script + "'" + kAfter, dir);
      await until('the stage', () => c.when(page));
      await until('the pid', () => fs.existsSync(path.join(dir, 'pid')) &&
                                    fs.readFileSync(path.join(dir, 'pid'), 'utf8').endsWith('\n'));
      process.kill(Number(fs.readFileSync(path.join(dir, 'pid'), 'utf8')), 'SIGTERM');
      await h.ended();
      await until('the text after', () => page.text().endsWith('after\r\n'));
      assert.deepEqual(page.ended, ['The host cancelled the transfer.']);
      assert.equal(page.text(), '\r\nafter\r\n');
      assert.equal(page.t.active(), false);
      fs.rmSync(dir, { recursive: true });
    });
  }
});

test('garbage inside a session ends it with a notice, and the terminal comes back', async () => {
  const dir = tempDir();
  fs.writeFileSync(path.join(dir, 'FILE.BIN'), crypto.randomBytes(MiB));
  const page = pageSide();
  // One byte of the data is changed on the way.
  const tamper = (d, seen) => {
    const at = 200000 - seen;
    if (at >= 0 && at < d.length) d[at] ^= 0x01;
    return d;
  };
  const h = host(page, 'sz -b -e -- FILE.BIN' + kAfter, dir, () => 4096, tamper);
  await h.ended();
  await until('the terminal back', () => !page.t.active());
  assert.notEqual(h.exit, 0);
  assert.equal(page.ended.length, 1);
  assert.match(page.ended[0], /^The transfer broke off: /);
  assert.deepEqual(page.saved, []);
  await until('the text after', () => page.text().endsWith('after\r\n'));
  fs.rmSync(dir, { recursive: true });
});

test('text that only looks like a session start reaches the terminal as it is', () => {
  const header = '**\x18B00000000000000\r\x8a\x11';
  const cases = [
    ['**hello** typed at a prompt\r\n'],
    ['**B00000000000000\r\n'],
    ['**\x18B0000000000000Z\r\n'],
    [header + ' and text behind it\r\n'],
    ['**\x18B0', '000000000000Z\r\n'],
    ['$ rz\r', '\n$ '],
    ['*', '*', 'B0', '0\r\n'],
  ];
  for (const pieces of cases) {
    const page = pageSide();
    for (const p of pieces) page.t.consume(new Uint8Array(Buffer.from(p, 'latin1')));
    assert.equal(page.text(), pieces.join(''), JSON.stringify(pieces));
    assert.deepEqual(page.begun, [], JSON.stringify(pieces));
    assert.deepEqual(page.host, [], JSON.stringify(pieces));
  }
  // What may begin a session and stays alone (an echoed key) shows after
  // a moment.
  for (const text of ['r', '$ rz', 'rz\r*', '**']) {
    const clock = fakeClock();
    const page = pageSide(clock);
    page.t.consume(new Uint8Array(Buffer.from(text, 'latin1')));
    clock.advance(49);
    assert.equal(page.text(), text.startsWith('$') ? '$ ' : '', JSON.stringify(text));
    clock.advance(1);
    assert.equal(page.text(), text, JSON.stringify(text));
  }
});

test('a session that hears nothing ends on the page clock, as does an unanswered picker', () => {
  const zrqinit = Zmodem.Header.build('ZRQINIT').to_hex();
  const zrinit = Zmodem.Header.build('ZRINIT', ['CANFDX', 'CANOVIO', 'CANFC32']).to_hex();
  const cases = [
    { header: zrqinit, quiet: 20000,
      text: 'The transfer stopped: nothing came from the host for 20 seconds.' },
    { header: zrinit, quiet: 120000, text: 'No file chosen in 2 minutes: the upload is cancelled.' },
  ];
  for (const c of cases) {
    const clock = fakeClock();
    const page = pageSide(clock);
    page.t.consume(new Uint8Array(c.header));
    assert.equal(page.begun.length, 1);
    clock.advance(c.quiet - 1);
    assert.deepEqual(page.ended, []);
    clock.advance(1);
    assert.deepEqual(page.ended, [c.text]);
    // What the host still sends is dropped for a moment, then it is text.
    assert.equal(page.t.active(), true);
    clock.advance(500);
    assert.equal(page.t.active(), false);
    page.t.consume(new Uint8Array(Buffer.from('hello')));
    assert.equal(page.text(), 'hello');
  }
});

test('files beyond the limit are refused with a line, and a lost call ends a session', async () => {
  // A download offered beyond the limit is skipped; the session goes on.
  const dir = tempDir();
  fs.writeFileSync(path.join(dir, 'A.TXT'), 'small');
  fs.closeSync(fs.openSync(path.join(dir, 'HUGE.BIN'), 'w'));
  fs.truncateSync(path.join(dir, 'HUGE.BIN'), Transfer.maxFileBytes + 1);  // sparse
  const page = pageSide();
  const h = host(page, 'sz -b -e -- A.TXT HUGE.BIN', dir);
  await h.ended();
  await until('the end', () => page.ended.length === 1);
  assert.deepEqual(page.saved.map((s) => s.name), ['A.TXT']);
  assert.equal(page.ended[0], 'Received A.TXT (5 bytes). HUGE.BIN is 268435457 bytes, more ' +
                              'than the page takes (256 MiB): skipped.');
  fs.rmSync(dir, { recursive: true });

  // An upload beyond it: the picker stays open for another file.
  const clock = fakeClock();
  const up = pageSide(clock);
  up.t.consume(new Uint8Array(Zmodem.Header.build('ZRINIT', ['CANFDX', 'CANOVIO']).to_hex()));
  assert.equal(up.t.choose({ name: 'huge.bin', size: Transfer.maxFileBytes + 1 }), true);
  assert.equal(up.lines[up.lines.length - 1], 'huge.bin is 268435457 bytes, more than the page ' +
                                                'sends (256 MiB): choose another file.');
  assert.equal(up.t.waitingForFile(), true);
  // The call drops: the session is over at once.
  up.t.hostGone();
  assert.deepEqual(up.ended, ['The call ended during the transfer.']);
  assert.equal(up.t.active(), false);
});
