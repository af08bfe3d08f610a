import { test } from 'node:test';
import assert from 'node:assert/strict';

// The shell's object as its contract (src/shell/README.md) defines it, installed before the module loads.
const sent = [];
let reply = () => Promise.resolve('null');
globalThis.window = {
  __zafro: {
    fileBase: 'zafro-file://localhost/',
    platform: 'windows',
    onEvent: null,
    post(message) {
      sent.push(JSON.parse(message));
      return reply(JSON.parse(message));
    },
  },
};
const bridge = await import('../../src/bridge.js');

test('invoke sends {cmd, args} and resolves with the parsed result', async () => {
  reply = () => Promise.resolve('{"duration":2.5,"width":320}');
  assert.deepEqual(await bridge.invoke('probe_video', { path: '/v/a é.mov' }), { duration: 2.5, width: 320 });
  assert.deepEqual(sent.at(-1), { cmd: 'probe_video', args: { path: '/v/a é.mov' } });
  reply = () => Promise.resolve('null');
  assert.equal(await bridge.invoke('cancel_conversion'), null);
  assert.deepEqual(sent.at(-1), { cmd: 'cancel_conversion', args: {} });
});

test('invoke rejects with the bare error text', async () => {
  reply = () => Promise.reject(new Error('cancelled'));
  await assert.rejects(bridge.invoke('export_animation', { options: {} }), (error) => error === 'cancelled');
  reply = () => Promise.reject(new Error('La conversion a échoué.\nligne'));
  await assert.rejects(bridge.invoke('export_animation', { options: {} }), (error) => error === 'La conversion a échoué.\nligne');
});

test('dialogs, reveal and ready use the request shapes of the shell', async () => {
  reply = () => Promise.resolve('"/home/ana/out.gif"');
  const filters = [{ name: 'GIF animé', extensions: ['gif'] }];
  assert.equal(await bridge.saveDialog({ defaultPath: '/home/ana/in.gif', filters }), '/home/ana/out.gif');
  assert.deepEqual(sent.at(-1), { cmd: 'dialog_save', args: { defaultPath: '/home/ana/in.gif', filters } });
  await bridge.openDialog({ filters });
  assert.deepEqual(sent.at(-1), { cmd: 'dialog_open', args: { filters } });
  reply = () => Promise.resolve('null');
  await bridge.reveal('/home/ana/out.gif');
  assert.deepEqual(sent.at(-1), { cmd: 'reveal', args: { path: '/home/ana/out.gif' } });
  await bridge.ready();
  assert.deepEqual(sent.at(-1), { cmd: 'ready', args: {} });
});

test('convertFileSrc and platform come from the shell object', () => {
  assert.equal(bridge.convertFileSrc('C:\\Vidéos\\a b.mp4'), 'zafro-file://localhost/C%3A%5CVid%C3%A9os%5Ca%20b.mp4');
  assert.equal(bridge.platform(), 'windows');
});

test('listen delivers events by name until unlistened', () => {
  const seen = [];
  const stop = bridge.listen('export-progress', (payload) => seen.push(['a', payload.ratio]));
  const other = bridge.listen('drag-drop', (payload) => seen.push(['drop', payload.type]));
  window.__zafro.onEvent('export-progress', { ratio: 0.5 });
  window.__zafro.onEvent('drag-drop', { type: 'enter', paths: [], position: { x: 0, y: 0 } });
  stop();
  window.__zafro.onEvent('export-progress', { ratio: 0.75 });
  window.__zafro.onEvent('unknown', {});
  other();
  window.__zafro.onEvent('drag-drop', { type: 'leave', paths: [], position: { x: 0, y: 0 } });
  assert.deepEqual(seen, [['a', 0.5], ['drop', 'enter']]);
});
