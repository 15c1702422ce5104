// The caller's terminal: 80x25, the host's bytes shown as CP437 glyphs, keys
// sent back as CP437 bytes over the page's own WebSocket. The host's bytes
// pass through the page's ZModem first (transfer.js), which takes them over
// while a transfer runs.
'use strict';
(function () {
  const status = document.getElementById('status');
  const term = new Terminal({ cols: 80, rows: 25, convertEol: false, scrollback: 0,
                              fontFamily: 'monospace', cursorBlink: true });
  term.open(document.getElementById('screen'));
  term.focus();

  const scheme = location.protocol === 'https:' ? 'wss://' : 'ws://';
  const ws = new WebSocket(scheme + location.host + '/line');
  ws.binaryType = 'arraybuffer';
  // The host takes frames of at most 4096 bytes.
  const kFrameBytes = 4096;
  const transfers = KorvanelTransferPanel.create({
    toTerminal: (bytes) => term.write(KorvanelCp437.decode(bytes)),
    toHost: (bytes) => {
      if (ws.readyState !== WebSocket.OPEN) return;
      for (let at = 0; at < bytes.length; at += kFrameBytes)
        ws.send(bytes.subarray(at, at + kFrameBytes));
    },
    backlog: () => ws.bufferedAmount,
    done: () => term.focus(),
  });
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
    transfers.consume(new Uint8Array(event.data));
    if (!heard) {
      heard = true;
      status.textContent = 'Connected.';
    }
  };
  ws.onclose = (event) => {
    transfers.hostGone();
    if (!opened) status.textContent = unreachable;
    else status.textContent = event.code === 1013 ? 'The line is busy. Please call again later.'
                                                  : 'The call has ended.';
    status.dataset.ended = '1';
  };
  ws.onerror = () => { if (!opened) status.textContent = unreachable; };
  term.onData((data) => {
    if (ws.readyState !== WebSocket.OPEN || transfers.active()) return;
    const out = KorvanelCp437.encode(data);
    if (out.length) ws.send(new Uint8Array(out));
  });
  window.korvanelTerm = term;  // for the page's tests: what the screen shows
  window.korvanelTransfers = transfers;  // and whether a transfer runs
})();
