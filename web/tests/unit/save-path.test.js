import { test } from 'node:test';
import assert from 'node:assert/strict';
import { proposedSavePath, withFormatExtension } from '../../src/save-path.js';

test('proposedSavePath never proposes the video itself', () => {
  const rows = [
    ['/v/clip.mov', 'gif', '/v/clip.gif'],
    ['/v/clip.mov', 'png', '/v/clip.png'],
    ['/v/anim.gif', 'gif', '/v/anim (1).gif'],
    ['/v/anim.gif', 'png', '/v/anim.png'],
    ['/v/anim.png', 'png', '/v/anim (1).png'],
    ['/v/ANIM.GIF', 'gif', '/v/ANIM (1).gif'],
    ['/v/anim (1).gif', 'gif', '/v/anim (1) (1).gif'],
    ['C:\\Vidéos\\boucle.gif', 'gif', 'C:\\Vidéos\\boucle (1).gif'],
    ['/v/dossier.gif/sans', 'gif', '/v/dossier.gif/sans.gif'],
    ['/v/x.y/anim.gif', 'gif', '/v/x.y/anim (1).gif'],
  ];
  for (const [input, extension, expected] of rows) {
    assert.equal(proposedSavePath(input, extension), expected, `${input} as ${extension}`);
  }
});

test('withFormatExtension appends the format extension a chosen name lacks', () => {
  const rows = [
    ['/t/a.gif', 'gif', '/t/a.gif'],
    ['/t/a.GIF', 'gif', '/t/a.GIF'],
    ['/t/a', 'gif', '/t/a.gif'],
    ['/t/clip.mp4', 'gif', '/t/clip.mp4.gif'],
    ['/t/list.m3u8', 'gif', '/t/list.m3u8.gif'],
    ['/t/a.png', 'gif', '/t/a.png.gif'],
    ['/t/a.png', 'apng', '/t/a.png'],
    ['/t/a.apng', 'apng', '/t/a.apng'],
    ['/t/a.APNG', 'apng', '/t/a.APNG'],
    ['/t/a.gif', 'apng', '/t/a.gif.png'],
    ['/t/a.', 'gif', '/t/a..gif'],
    ['/t/.gif', 'gif', '/t/.gif.gif'],
    ['C:\\t\\.png', 'apng', 'C:\\t\\.png.png'],
    ['/t.gif/a', 'gif', '/t.gif/a.gif'],
  ];
  for (const [path, format, expected] of rows) {
    assert.equal(withFormatExtension(path, format), expected, `${path} as ${format}`);
  }
});
