import { test } from 'node:test';
import assert from 'node:assert/strict';

globalThis.window = { __zafro: { fileBase: '', platform: 'linux', onEvent: null, post: () => Promise.resolve('null') } };
const { folderOf } = await import('../../src/preferences.js');
const bridge = await import('../../src/bridge.js');

test('the folder of a chosen path, on both systems', () => {
  const rows = [
    ['/home/u/Vidéos/clip.mp4', '/home/u/Vidéos'],
    ['/clip.mp4', '/'],
    ['C:\\Users\\u\\clip.mp4', 'C:\\Users\\u'],
    ['C:\\clip.mp4', 'C:\\'],
    ['\\\\serveur\\partage\\clip.mp4', '\\\\serveur\\partage'],
    ['clip.mp4', null],
    ['', null],
    [42, null],
  ];
  for (const [path, folder] of rows) assert.equal(folderOf(path), folder, String(path));
});

test('the save dialog proposes the name in the remembered folder, with its separator', async () => {
  const sent = [];
  window.__zafro.post = (message) => {
    sent.push(JSON.parse(message));
    return Promise.resolve('null');
  };
  const rows = [
    [null, '/v/clip.gif', '/v/clip.gif'],
    ['/home/u/Images', '/v/clip.gif', '/home/u/Images/clip.gif'],
    ['/', '/v/clip.gif', '/clip.gif'],
    ['C:\\Users\\u\\Images', 'D:\\v\\clip.gif', 'C:\\Users\\u\\Images\\clip.gif'],
    ['C:\\', 'D:\\v\\clip.gif', 'C:\\clip.gif'],
    ['/home/u/Images', 'clip.gif', '/home/u/Images/clip.gif'],
  ];
  for (const [folder, proposed, expected] of rows) {
    bridge.setDialogMemory({ folder: () => folder, chosen: () => {} });
    await bridge.saveDialog({ defaultPath: proposed, filters: [] });
    assert.equal(sent.at(-1).args.defaultPath, expected, `${folder} + ${proposed}`);
  }
  bridge.setDialogMemory(null);
});
