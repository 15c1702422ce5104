// The page's transfer panel: the line that tells how a ZModem transfer goes,
// the file picker an upload asks for (or a file dropped on the terminal),
// the Cancel button, and the browser download a received file becomes.
'use strict';
(function () {
  // A received file becomes a browser download under its name.
  function save(name, chunks) {
    const url = URL.createObjectURL(new Blob(chunks, { type: 'application/octet-stream' }));
    const a = document.createElement('a');
    a.href = url;
    a.download = name;
    a.hidden = true;
    document.body.appendChild(a);
    a.click();
    a.remove();
    // The download has read the file long before.
    setTimeout(() => URL.revokeObjectURL(url), 60000);
  }

  // hooks: toTerminal(bytes), toHost(bytes), backlog(), done() (the
  // terminal has the keys again). Returns the transfers (see transfer.js).
  function create(hooks) {
    const panel = document.getElementById('transfer');
    const line = document.getElementById('transfer-line');
    const picker = document.getElementById('transfer-file');
    const cancel = document.getElementById('transfer-cancel');
    const transfers = KorvanelTransfer.create({
      toTerminal: hooks.toTerminal,
      toHost: hooks.toHost,
      backlog: hooks.backlog,
      save,
      begin: (kind) => {
        panel.hidden = false;
        panel.dataset.state = kind;
        picker.hidden = kind !== 'upload';
        picker.value = '';
        cancel.hidden = false;
      },
      line: (text) => { line.textContent = text; },
      end: (text) => {
        line.textContent = text;
        panel.dataset.state = 'ended';
        picker.hidden = true;
        cancel.hidden = true;
        hooks.done();
      },
    });
    cancel.addEventListener('click', () => transfers.cancel());
    picker.addEventListener('change', () => {
      if (picker.files.length) transfers.choose(picker.files[0]);
      picker.value = '';
    });
    picker.addEventListener('cancel', () => transfers.choose(null));
    const screen = document.getElementById('screen');
    screen.addEventListener('dragover', (e) => {
      e.preventDefault();
      e.dataTransfer.dropEffect = transfers.waitingForFile() ? 'copy' : 'none';
    });
    screen.addEventListener('drop', (e) => {
      e.preventDefault();
      if (e.dataTransfer.files.length) transfers.choose(e.dataTransfer.files[0]);
    });
    return transfers;
  }

  window.KorvanelTransferPanel = { create };
})();
