// ZModem in the page. The host's bytes pass through here on their way to
// the terminal. When they end in the start of a session (the header that
// the host's sz or rz sends first), a session takes them over until it ends,
// and then the terminal has them again. A download is gathered in memory and
// handed to the page's `save` (the browser's downloads, nothing else); an
// upload sends the file the caller chooses. The page's display and the
// browser's files come in as hooks, so node runs the same code against
// lrzsz.
'use strict';
(function (root, make) {
  if (typeof module === 'object' && module.exports)
    module.exports = make(require('zmodem.js'), require('./cp437.js'));
  else root.KorvanelTransfer = make(root.Zmodem, root.KorvanelCp437);
})(typeof self !== 'undefined' ? self : this, function (Zmodem, cp437) {
  // The largest file the page takes or sends: a download is held in memory
  // until it is complete.
  const kMaxFileBytes = 256 * 1024 * 1024;
  const kLimitText = '256 MiB';
  // A session that hears nothing from the host (and sends nothing) this long
  // has lost its peer.
  const kQuietMs = 20000;
  const kQuietText = '20 seconds';
  // How long the host's receiver waits for the caller to choose a file.
  const kPickMs = 120000;
  const kPickText = '2 minutes';
  // After the page has cancelled, what the host still had on the way is
  // dropped until its own cancel arrives or the line has been quiet this long.
  const kDrainQuietMs = 500;
  // An upload is read and sent in pieces, while the page's socket has no
  // more than kBacklogBytes waiting.
  const kChunkBytes = 64 * 1024;
  const kBacklogBytes = 256 * 1024;
  const kBacklogLookMs = 10;
  const kProgressMs = 200;

  const CAN = 0x18;
  const BS = 0x08;
  const kCancelRun = 5;
  // The cancel the page sends: eight CAN and ten backspaces. The library's
  // own five CAN (which follow) are not enough for lrzsz's sz, which then
  // waits for a minute before it gives up.
  const kCancel = [CAN, CAN, CAN, CAN, CAN, CAN, CAN, CAN, BS, BS, BS, BS, BS, BS, BS, BS, BS, BS];
  // '*', '*', ZDLE: how every session's first header begins; it never
  // occurs in ordinary text.
  const HEADER_START = [0x2a, 0x2a, 0x18];
  const kHeaderMax = 21;
  const RZ_CR = [0x72, 0x7a, 0x0d];  // "rz\r", sent by sz before its header
  const SESSION_START = RZ_CR.concat(HEADER_START);
  // Bytes held back because they may begin a session reach the terminal
  // after this long when nothing completes or refutes them (a typed "r"
  // echoed alone, say).
  const kHoldMs = 50;

  // A name as the sender gave it: UTF-8 when it is that, else CP437 (the
  // host's own character set).
  const utf8 = new TextDecoder('utf-8', { fatal: true });
  function decodeName(octets) {
    const bytes = octets instanceof Uint8Array ? octets : Uint8Array.from(octets);
    try {
      return utf8.decode(bytes);
    } catch (e) {
      return cp437.decode(bytes);
    }
  }
  // The library reads the offered name as UTF-8 only and loses other bytes.
  Zmodem.Session.Receive.prototype._octets_to_string = decodeName;

  // The library's ZDLE decoding splices each escape out of the array, which
  // takes time in the square of a subpacket's length; this does the same in
  // one pass. (The byte behind a ZDLE is never a ZDLE.)
  Zmodem.ZDLE.decode = function (octets) {
    let w = 0;
    for (let r = 0; r < octets.length; r++)
      octets[w++] = octets[r] === CAN ? octets[++r] - 64 : octets[r];
    octets.length = w;
    return octets;
  };

  // The browser bundle logs every piece a session consumes, which costs
  // more than the session itself; this is the library's consume (as its
  // sources have it) without that.
  Zmodem.Session.prototype.consume = function (octets) {
    this._before_consume(octets);
    if (this._aborted) throw new Zmodem.Error('already_aborted');
    if (!octets.length) return;
    this._strip_and_enqueue_input(octets);
    if (!this._check_for_abort_sequence(octets)) this._consume_first();
  };

  // A download's data subpackets are decoded here, straight from the
  // socket's bytes: the library keeps its input in plain arrays and takes
  // each subpacket off their front, which costs the page more than all the
  // rest of a download. Only whole subpackets with a good CRC-32 are taken
  // this way; whatever else comes (the header after the last subpacket, a
  // cancel, a bad CRC, an escape lrzsz does not send) goes to the library
  // from the start of its subpacket on, so it sees what it would have seen.
  const ZDLE = CAN;
  const kFrameEndFirst = 0x68;  // ZCRCE, ZCRCG, ZCRCQ, ZCRCW
  const kFrameEndLast = 0x6b;
  const kFrameKinds = ['end_no_ack', 'no_end_no_ack', 'no_end_ack', 'end_ack'];
  // A subpacket not complete within this many bytes goes to the library
  // (the largest has 8 KiB of data, escaped to at most twice that).
  const kSubpacketMax = 32 * 1024;
  // The decoded data is kept in blocks of this size, which the received
  // file's chunks view.
  const kStoreBytes = 1024 * 1024;
  // The start of a subpacket left over from the last bytes is completed
  // from this many of the next ones (more only when that is not enough).
  const kJoinBytes = 16 * 1024;
  const kIncomplete = -1;
  const kOther = -2;
  // CRC-32 tables for eight bytes at a time.
  const CRC32 = (() => {
    const t = [new Int32Array(256)];
    for (let n = 0; n < 256; n++) {
      let c = n;
      for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
      t[0][n] = c;
    }
    for (let k = 1; k < 8; k++) {
      t.push(new Int32Array(256));
      for (let n = 0; n < 256; n++) t[k][n] = (t[k - 1][n] >>> 8) ^ t[0][t[k - 1][n] & 0xff];
    }
    return t;
  })();
  const [C0, C1, C2, C3, C4, C5, C6, C7] = CRC32;
  const receiveData = Zmodem.Session.Receive.prototype._consume_ZDATA_data;

  // The running CRC-32 `c` (not inverted) over buf[from..to).
  function crc32(buf, from, to, c) {
    let i = from;
    for (const whole = from + ((to - from) & ~7); i < whole; i += 8) {
      const a = c ^ (buf[i] | (buf[i + 1] << 8) | (buf[i + 2] << 16) | (buf[i + 3] << 24));
      const b = buf[i + 4] | (buf[i + 5] << 8) | (buf[i + 6] << 16) | (buf[i + 7] << 24);
      c = C7[a & 0xff] ^ C6[(a >>> 8) & 0xff] ^ C5[(a >>> 16) & 0xff] ^ C4[a >>> 24] ^
          C3[b & 0xff] ^ C2[(b >>> 8) & 0xff] ^ C1[(b >>> 16) & 0xff] ^ C0[b >>> 24];
    }
    for (; i < to; i++) c = (c >>> 8) ^ C0[(c ^ buf[i]) & 0xff];
    return c;
  }

  // True while session `s` expects the data subpackets of a file.
  function takesData(s) {
    return s._next_subpacket_handler === receiveData && s._last_header_crc === 32;
  }

  // XON and XOFF (either parity) are flow control, never data.
  function ignored(b) {
    return (b & 0x7d) === 0x11;
  }

  function concat(a, b) {
    const out = new Uint8Array(a.length + b.length);
    out.set(a, 0);
    out.set(b, a.length);
    return out;
  }

  // Where scan() stopped: after the byte behind a ZDLE that is not an
  // escaped data byte (a frame end, or something else), and the end of
  // what it decoded.
  const scanned = { i: 0, w: 0, end: 0 };

  // Decodes bytes[i..n) into out[w..] up to the first ZDLE that escapes no
  // data byte; false when there is none. The loop has no branch on the data
  // but the rare one: every byte is written, and a ZDLE's place is written
  // over by the byte it escapes. `out` has room for n - i bytes.
  function scan(bytes, i, n, out, w) {
    let m = 0;  // 0x40 right after a ZDLE
    for (; i < n; i++) {
      const b = bytes[i];
      const e = ((b ^ ZDLE) - 1) >>> 31;  // 1 for a ZDLE
      const after = -(m >>> 6);           // -1 right after a ZDLE
      const odd = (((b & 0x60) ^ 0x40) & after) | ((((b & 0x7d) ^ 0x11) - 1) >>> 31 & ~after);
      if (odd !== 0) {
        if (after === 0) continue;  // XON or XOFF
        scanned.i = i + 1;
        scanned.w = w;
        scanned.end = b;
        return true;
      }
      out[w] = b ^ m;
      w += 1 - e;
      m = -e & 0x40;
    }
    return false;
  }

  function dataReader() {
    let store = new Uint8Array(0);
    let used = 0;
    let tail = null;  // the start of a subpacket, for the next bytes
    const found = { payload: null, kind: 0 };

    // Decodes the subpacket at bytes[at..] into `store`: where the next one
    // begins, kIncomplete or kOther.
    function decode(bytes, at) {
      if (store.length - used < kSubpacketMax) {
        store = new Uint8Array(kStoreBytes);
        used = 0;
      }
      const limit = Math.min(bytes.length, at + kSubpacketMax);
      if (!scan(bytes, at, limit, store, used))
        return limit < bytes.length ? kOther : kIncomplete;
      const end = scanned.end;
      if (end < kFrameEndFirst || end > kFrameEndLast) return kOther;
      const n = bytes.length;
      let i = scanned.i;
      let got = 0;
      for (let k = 0; k < 4; k++) {
        let b;
        do {
          if (i >= n) return kIncomplete;
          b = bytes[i++];
        } while (ignored(b));
        if (b === ZDLE) {
          if (i >= n) return kIncomplete;
          const e = bytes[i++];
          if ((e & 0x60) !== 0x40) return kOther;
          b = e ^ 0x40;
        }
        got |= b << (8 * k);
      }
      let crc = crc32(store, used, scanned.w, -1);
      crc = ~((crc >>> 8) ^ C0[(crc ^ end) & 0xff]);
      if (got !== crc) return kOther;
      found.payload = store.subarray(used, scanned.w);
      found.kind = end - kFrameEndFirst;
      used = scanned.w;
      return i;
    }

    // Hands the subpacket `found` describes to session `s`; false when the
    // session is no longer `current()` or expects no more data.
    function deliver(s, current) {
      const sub = Zmodem.Subpacket.build(found.payload, kFrameKinds[found.kind]);
      s._consume_data(sub);
      if (current() !== s) return false;
      if (sub.frame_end()) s._next_subpacket_handler = null;
      return takesData(s);
    }

    // The subpacket begun in `tail`, completed from `bytes`: where `bytes`
    // goes on after it, or what is left for the library (`rest`), or null
    // when it is still incomplete.
    function completeTail(s, bytes, current) {
      const head = tail;
      tail = null;
      let joined = concat(head, bytes.subarray(0, Math.min(bytes.length, kJoinBytes)));
      let next = decode(joined, 0);
      if (next === kIncomplete && joined.length < head.length + bytes.length) {
        joined = concat(head, bytes);
        next = decode(joined, 0);
      }
      if (next === kOther) return { rest: concat(head, bytes) };
      if (next === kIncomplete) {
        if (joined.length > kSubpacketMax) return { rest: joined };
        tail = joined;
        return null;
      }
      if (!deliver(s, current)) {
        const at = next - head.length;
        return { rest: current() === s && at < bytes.length ? bytes.subarray(at) : null };
      }
      return { at: next - head.length };
    }

    // Takes the data subpackets at the start of `bytes` for session `s`
    // while `current()` is still s: what is left for the library, or null
    // when nothing is.
    function take(s, bytes, current) {
      if (s._input_buffer.length) {
        // The start of a subpacket the library has read and kept.
        const kept = Uint8Array.from(s._input_buffer);
        s._input_buffer.length = 0;
        tail = tail ? concat(tail, kept) : kept;
      }
      let at = 0;
      if (tail) {
        const done = completeTail(s, bytes, current);
        if (done === null) return null;
        if (done.rest !== undefined) return done.rest;
        at = done.at;
      }
      while (at < bytes.length) {
        const next = decode(bytes, at);
        if (next === kOther) return bytes.subarray(at);
        if (next === kIncomplete) {
          if (bytes.length - at > kSubpacketMax) return bytes.subarray(at);
          tail = bytes.slice(at);
          return null;
        }
        const more = deliver(s, current);
        at = next;
        if (!more) break;
      }
      return current() === s && at < bytes.length ? bytes.subarray(at) : null;
    }

    return { take, reset: () => { tail = null; } };
  }

  function toArray(bytes) {
    const out = new Array(bytes.length);
    for (let i = 0; i < bytes.length; i++) out[i] = bytes[i];
    return out;
  }

  // The last part of an offered name, without control characters; the
  // browser's downloads make it safe for the caller's disk.
  function baseName(name) {
    const last = String(name).split(/[\\/]/).pop().replace(/[\x00-\x1f\x7f]/g, '').trim();
    return last === '' || last === '.' || last === '..' ? 'download' : last;
  }

  function indexOfRun(bytes, run, from) {
    for (let i = from; i + run.length <= bytes.length; i++) {
      let j = 0;
      while (j < run.length && bytes[i + j] === run[j]) j++;
      if (j === run.length) return i;
    }
    return -1;
  }

  function endsWith(bytes, at, run) {
    return at >= run.length && indexOfRun(bytes, run, at - run.length) === at - run.length;
  }

  // True when bytes[from..] is a proper beginning of `run`.
  function beginsRun(bytes, from, run) {
    if (bytes.length - from >= run.length) return false;
    for (let i = from; i < bytes.length; i++)
      if (bytes[i] !== run[i - from]) return false;
    return true;
  }

  // Where the part of `bytes` begins that may be the start of a session (a
  // header's first part, and sz's "rz\r" before it, however little of them
  // has come); bytes.length when none.
  function sessionTailAt(bytes) {
    let at = bytes.length;
    for (let i = Math.max(0, bytes.length - SESSION_START.length); i < bytes.length; i++) {
      if (beginsRun(bytes, i, SESSION_START) || beginsRun(bytes, i, HEADER_START)) {
        at = i;
        break;
      }
    }
    for (let i = Math.max(0, bytes.length - kHeaderMax); i + HEADER_START.length <= bytes.length;
         i++) {
      if (indexOfRun(bytes, HEADER_START, i) !== i) continue;
      let ok = true;
      for (let j = i + HEADER_START.length; j < bytes.length && ok; j++) {
        const b = bytes[j];
        ok = b === 0x42 || (b >= 0x30 && b <= 0x39) || (b >= 0x61 && b <= 0x66) ||
             b === 0x0d || b === 0x0a || b === 0x8a || b === 0x8d || b === 0x11;
      }
      if (ok) {
        at = Math.min(at, i);
        break;
      }
    }
    return endsWith(bytes, at, RZ_CR) ? at - RZ_CR.length : at;
  }

  function clockText(seconds) {
    const s = Math.max(0, Math.round(seconds));
    return Math.floor(s / 60) + ':' + String(s % 60).padStart(2, '0');
  }

  // "Receiving NAME: DONE of SIZE bytes, RATE KiB/s, M:SS left".
  function progressText(verb, name, done, size, elapsedMs) {
    const rate = elapsedMs > 0 ? done / (elapsedMs / 1000) : 0;
    let text = verb + ' ' + name + ': ' + done + (size !== null ? ' of ' + size : '') + ' bytes';
    if (rate > 0) {
      text += ', ' + (rate / 1024).toFixed(1) + ' KiB/s';
      if (size !== null) text += ', ' + clockText((size - done) / rate) + ' left';
    }
    return text;
  }

  // hooks:
  //   toTerminal(Uint8Array)  bytes for the terminal
  //   toHost(Uint8Array)      bytes for the line
  //   save(name, chunks)      a received file (an array of Uint8Array)
  //   begin(kind)             a session starts: 'download' or 'upload'
  //   line(text)              the transfer's line changes
  //   end(text)               the session is over, with its outcome
  //   backlog()               bytes the page's socket still holds (optional)
  //   now, setTimeout, clearTimeout   the clock (optional)
  function create(hooks) {
    const h = Object.assign({
      backlog: () => 0,
      now: () => Date.now(),
      setTimeout: (f, ms) => setTimeout(f, ms),
      clearTimeout: (t) => clearTimeout(t),
    }, hooks);

    let sentry = null;
    let session = null;
    let kind = null;
    let draining = false;
    let held = [];         // bytes that may begin a header, kept from the terminal
    let detected = false;  // the bytes being shown completed a header
    let picking = false;
    let ourAbort = null;   // the outcome when the page ended the session
    let results = [];      // what the session did, for its closing line
    let quietTimer = null;
    let pickTimer = null;
    let drainTimer = null;
    let holdTimer = null;
    let cans = 0;          // CAN bytes in a row while draining
    const data = dataReader();

    function stop(timer) {
      if (timer !== null) h.clearTimeout(timer);
      return null;
    }

    function show(octets) {
      holdTimer = stop(holdTimer);
      let bytes = held.length ? held.concat(Array.from(octets)) : Array.from(octets);
      held = [];
      if (detected) {
        // The header that started the session, and sz's "rz\r" before it.
        // Without its start here, all of it is the rest of the header.
        detected = false;
        let cut = -1;
        for (let at = indexOfRun(bytes, HEADER_START, 0); at !== -1;
             at = indexOfRun(bytes, HEADER_START, at + 1))
          cut = at;
        bytes = cut < 0 ? [] : bytes.slice(0, endsWith(bytes, cut, RZ_CR) ? cut - RZ_CR.length : cut);
      } else {
        const at = sessionTailAt(bytes);
        held = bytes.slice(at);
        bytes = bytes.slice(0, at);
        if (held.length) holdTimer = h.setTimeout(release, kHoldMs);
      }
      if (bytes.length) h.toTerminal(Uint8Array.from(bytes));
    }

    function release() {
      holdTimer = null;
      const bytes = held;
      held = [];
      if (bytes.length) h.toTerminal(Uint8Array.from(bytes));
    }

    function newSentry() {
      holdTimer = stop(holdTimer);
      data.reset();
      held = [];
      detected = false;
      sentry = new Zmodem.Sentry({
        to_terminal: show,
        sender: (octets) => h.toHost(Uint8Array.from(octets)),
        on_detect: (detection) => {
          detected = true;
          begin(detection.confirm());
        },
        on_retract: () => {},
      });
    }

    function armQuiet() {
      quietTimer = stop(quietTimer);
      if (session && !picking)
        quietTimer = h.setTimeout(() => {
          quietTimer = null;
          abort('The transfer stopped: nothing came from the host for ' + kQuietText + '.');
        }, kQuietMs);
    }

    function armDrain() {
      drainTimer = stop(drainTimer);
      drainTimer = h.setTimeout(() => {
        drainTimer = null;
        draining = false;
      }, kDrainQuietMs);
    }

    function begin(s) {
      session = s;
      kind = s.type === 'receive' ? 'download' : 'upload';
      results = [];
      ourAbort = null;
      s.on('session_end', () => ended(s));
      h.begin(kind);
      if (kind === 'download') {
        s.on('offer', offered);
        s.start();
        h.line('Receiving...');
      } else {
        picking = true;
        h.line('The host is ready to receive a file: choose one, or drop it on the terminal ' +
               '(at most ' + kLimitText + ').');
        pickTimer = h.setTimeout(() => {
          pickTimer = null;
          abort('No file chosen in ' + kPickText + ': the upload is cancelled.');
        }, kPickMs);
      }
      armQuiet();
    }

    function meter(verb, name, size) {
      const start = h.now();
      let shown = -Infinity;
      return (done) => {
        const now = h.now();
        if (now - shown < kProgressMs && done !== size) return;
        shown = now;
        h.line(progressText(verb, name, done, size, now - start));
      };
    }

    function offered(offer) {
      const details = offer.get_details();
      const name = baseName(details.name);
      const size = Number.isFinite(details.size) ? details.size : null;
      if (size !== null && size > kMaxFileBytes) {
        results.push(name + ' is ' + size + ' bytes, more than the page takes (' +
                     kLimitText + '): skipped.');
        h.line(results[results.length - 1]);
        offer.skip();
        return;
      }
      const chunks = [];
      let got = 0;
      const progress = meter('Receiving', name, size);
      offer.on('complete', () => {
        h.save(name, chunks);
        results.push('Received ' + name + ' (' + got + ' bytes).');
        h.line(results[results.length - 1]);
      });
      offer.accept({
        on_input: (payload) => {
          got += payload.length;
          if (got > kMaxFileBytes) {
            abort(name + ' is more than the page takes (' + kLimitText +
                  '): the transfer is cancelled.');
            return;
          }
          // The data reader's payloads are the page's own, one after the
          // other in its blocks: a payload that goes on where the last
          // chunk ends makes that chunk longer, so the file is a few large
          // chunks. The library's payloads are arrays.
          if (!(payload instanceof Uint8Array)) {
            chunks.push(Uint8Array.from(payload));
          } else {
            const last = chunks.length ? chunks[chunks.length - 1] : null;
            if (last && last.buffer === payload.buffer &&
                last.byteOffset + last.length === payload.byteOffset)
              chunks[chunks.length - 1] =
                new Uint8Array(last.buffer, last.byteOffset, last.length + payload.length);
            else
              chunks.push(payload);
          }
          progress(got);
        },
      }).catch(() => {});
    }

    // Resolves once the socket has room for another piece, or the session
    // is over.
    function room(s) {
      return new Promise((resolve) => {
        const look = () => {
          if (session !== s || h.backlog() < kBacklogBytes) resolve();
          else h.setTimeout(look, kBacklogLookMs);
        };
        look();
      });
    }

    async function send(s, file) {
      try {
        const xfer = await s.send_offer({
          name: file.name,
          size: file.size,
          mtime: new Date(file.lastModified || h.now()),
        });
        if (session !== s) return;
        if (!xfer) {
          results.push('The host did not take ' + file.name + '.');
        } else {
          const progress = meter('Sending', file.name, file.size);
          progress(0);
          for (let at = 0; at < file.size;) {
            await room(s);
            if (session !== s) return;
            const piece = new Uint8Array(await file.slice(at, at + kChunkBytes).arrayBuffer());
            if (session !== s) return;
            if (piece.length === 0) throw new Error(file.name + ' could not be read');
            xfer.send(piece);
            at += piece.length;
            armQuiet();
            progress(at);
          }
          await xfer.end();
          if (session !== s) return;
          results.push('Sent ' + file.name + ' (' + file.size + ' bytes).');
          h.line(results[results.length - 1]);
        }
        await s.close();
      } catch (e) {
        if (session === s) abort('The upload broke off: ' + (e && e.message ? e.message : e) + '.');
      }
    }

    function ended(s) {
      if (session !== s) return;
      quietTimer = stop(quietTimer);
      pickTimer = stop(pickTimer);
      session = null;
      picking = false;
      let text = ourAbort;
      if (text === null && s.aborted()) text = 'The host cancelled the transfer.';
      if (text === null) text = results.length ? results.join(' ') : 'No file was sent.';
      if (ourAbort !== null) {
        draining = true;
        cans = 0;
        armDrain();
      }
      ourAbort = null;
      h.end(text);
    }

    // The page ends the session: the abort goes to the host, and what it
    // still sends is dropped for a moment.
    function abort(text) {
      if (!session) return;
      ourAbort = text;
      const s = session;
      h.toHost(Uint8Array.from(kCancel));
      try {
        s.abort();
      } catch (e) {
        // already over
      }
      if (session === s) ended(s);
      newSentry();
    }

    // Drops what the host sends after the page's abort: up to the host's
    // own cancel (a run of CAN and the backspaces behind it), and the rest of
    // the sender's last buffer after it, up to the next line end. What
    // comes after that, or null.
    function drain(bytes) {
      armDrain();
      for (let i = 0; i < bytes.length; i++) {
        const b = bytes[i];
        if (cans >= kCancelRun && (b === 0x0d || b === 0x0a)) {
          draining = false;
          drainTimer = stop(drainTimer);
          return bytes.subarray(i);
        }
        if (b === CAN) cans++;
        else if (cans < kCancelRun) cans = 0;
      }
      return null;
    }

    function consume(bytes) {
      if (draining) {
        bytes = drain(bytes);
        if (bytes === null) return;
      }
      if (session) armQuiet();
      try {
        const s = session;
        if (s && takesData(s)) {
          bytes = data.take(s, bytes, () => session);
          if (bytes === null) return;
        }
        sentry.consume(toArray(bytes));
      } catch (e) {
        failed(e, bytes);
      }
    }

    function failed(e, bytes) {
      if (e && e.type === 'peer_aborted') {
        // The host's cancel ended the session: what follows it is dropped
        // as after the page's own, then it is text again.
        newSentry();
        draining = true;
        cans = 0;
        const rest = drain(bytes);
        if (rest !== null) consume(rest);
        return;
      }
      if (session) abort('The transfer broke off: the host sent what the page cannot take (' +
                         (e && e.message ? e.message : e) + ').');
      else newSentry();
    }

    newSentry();
    return {
      // Bytes from the host (a Uint8Array).
      consume,
      // The caller's Cancel.
      cancel: () => abort(kind === 'upload' && picking ? 'No file chosen: the upload is cancelled.'
                                                       : 'Transfer cancelled.'),
      // The caller's file for an upload (a File or anything with name, size
      // and slice()); null when the caller chose none. False when no
      // receiver waits for one.
      choose: (file) => {
        if (!session || !picking) return false;
        if (!file) {
          abort('No file chosen: the upload is cancelled.');
          return true;
        }
        if (file.size > kMaxFileBytes) {
          h.line(file.name + ' is ' + file.size + ' bytes, more than the page sends (' +
                 kLimitText + '): choose another file.');
          return true;
        }
        picking = false;
        pickTimer = stop(pickTimer);
        armQuiet();
        send(session, file);
        return true;
      },
      // The connection has ended.
      hostGone: () => {
        abort('The call ended during the transfer.');
        draining = false;
        drainTimer = stop(drainTimer);
      },
      // True while the bytes belong to a session (the caller's keys do not
      // go to the line then).
      active: () => session !== null || draining,
      waitingForFile: () => session !== null && picking,
    };
  }

  return { create, decodeName, baseName, progressText, maxFileBytes: kMaxFileBytes };
});
