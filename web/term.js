// The caller's terminal: 80x25, the host's bytes shown as CP437 glyphs, keys
// sent back as CP437 bytes over the page's own WebSocket.
'use strict';
(function () {
  // CP437 0x80..0xFF as Unicode.
  const HIGH =
    '\u00c7\u00fc\u00e9\u00e2\u00e4\u00e0\u00e5\u00e7\u00ea\u00eb\u00e8\u00ef\u00ee\u00ec\u00c4\u00c5' +
    '\u00c9\u00e6\u00c6\u00f4\u00f6\u00f2\u00fb\u00f9\u00ff\u00d6\u00dc\u00a2\u00a3\u00a5\u20a7\u0192' +
    '\u00e1\u00ed\u00f3\u00fa\u00f1\u00d1\u00aa\u00ba\u00bf\u2310\u00ac\u00bd\u00bc\u00a1\u00ab\u00bb' +
    '\u2591\u2592\u2593\u2502\u2524\u2561\u2562\u2556\u2555\u2563\u2551\u2557\u255d\u255c\u255b\u2510' +
    '\u2514\u2534\u252c\u251c\u2500\u253c\u255e\u255f\u255a\u2554\u2569\u2566\u2560\u2550\u256c\u2567' +
    '\u2568\u2564\u2565\u2559\u2558\u2552\u2553\u256b\u256a\u2518\u250c\u2588\u2584\u258c\u2590\u2580' +
    '\u03b1\u00df\u0393\u03c0\u03a3\u03c3\u00b5\u03c4\u03a6\u0398\u03a9\u03b4\u221e\u03c6\u03b5\u2229' +
    '\u2261\u00b1\u2265\u2264\u2320\u2321\u00f7\u2248\u00b0\u2219\u00b7\u221a\u207f\u00b2\u25a0\u00a0';
  const toByte = new Map();
  for (let i = 0; i < 128; i++) toByte.set(HIGH[i], 0x80 + i);

  const status = document.getElementById('status');
  const term = new Terminal({ cols: 80, rows: 25, convertEol: false, scrollback: 0,
                              fontFamily: 'monospace', cursorBlink: true });
  term.open(document.getElementById('screen'));
  term.focus();

  const scheme = location.protocol === 'https:' ? 'wss://' : 'ws://';
  const ws = new WebSocket(scheme + location.host + '/line');
  ws.binaryType = 'arraybuffer';
  // Whether the socket ever opened: one that fails before that never reached
  // the host, and the page says so to the end.
  let opened = false;
  const unreachable = 'The host cannot be reached.';
  ws.onopen = () => {
    opened = true;
    status.textContent = 'Connected. Waiting for the host to answer...';
  };
  let heard = false;
  ws.onmessage = (event) => {
    const bytes = new Uint8Array(event.data);
    let text = '';
    for (const b of bytes) text += b < 0x80 ? String.fromCharCode(b) : HIGH[b - 0x80];
    term.write(text);
    if (!heard) {
      heard = true;
      status.textContent = 'Connected.';
    }
  };
  ws.onclose = (event) => {
    if (!opened) status.textContent = unreachable;
    else status.textContent = event.code === 1013 ? 'The line is busy. Please call again later.'
                                                  : 'The call has ended.';
    status.dataset.ended = '1';
  };
  ws.onerror = () => { if (!opened) status.textContent = unreachable; };
  term.onData((data) => {
    if (ws.readyState !== WebSocket.OPEN) return;
    const out = [];
    for (const ch of data) {
      const c = ch.codePointAt(0);
      if (c < 0x80) out.push(c);
      else if (toByte.has(ch)) out.push(toByte.get(ch));
    }
    if (out.length) ws.send(new Uint8Array(out));
  });
  window.korvanelTerm = term;  // for the page's tests: what the screen shows
})();
