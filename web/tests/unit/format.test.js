import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  baseName, defaultSavePath, extensionOf, formatLength, formatSize, formatTime, isVideoPath,
} from '../../src/format.js';
import { VIDEO_EXTENSIONS } from '../../src/constants.js';

test('formatTime writes minutes, a colon and seconds with one decimal point', () => {
  const rows = [
    [0, '0:00.0'],
    [5.25, '0:05.3'],
    [65.3, '1:05.3'],
    [600, '10:00.0'],
    [9.95, '0:10.0'],
    [59.97, '1:00.0'],
    [119.94, '1:59.9'],
    [3600.04, '60:00.0'],
  ];
  for (const [seconds, text] of rows) assert.equal(formatTime(seconds), text, `formatTime(${seconds})`);
});

test('formatSize switches from Ko to Mo at 1048576 bytes, with a decimal comma', () => {
  const rows = [
    [0, '0 Ko'],
    [512, '1 Ko'],
    [511, '0 Ko'],
    [1048575, '1024 Ko'],
    [1048576, '1,0 Mo'],
    [2516582, '2,4 Mo'],
    [10485760, '10,0 Mo'],
    [48234496, '46,0 Mo'],
  ];
  for (const [bytes, text] of rows) assert.equal(formatSize(bytes), text, `formatSize(${bytes})`);
});

test('formatLength uses one decimal and a decimal comma', () => {
  assert.equal(formatLength(20), '20,0');
  assert.equal(formatLength(0.35 - 0.1), '0,3');
  assert.equal(formatLength(15.1), '15,1');
});

test('baseName keeps what follows the last slash or backslash', () => {
  const rows = [
    ['/home/ana/clip.mov', 'clip.mov'],
    ['C:\\Users\\ana\\clip.mp4', 'clip.mp4'],
    ['C:\\Users/ana\\mixed/clip.mkv', 'clip.mkv'],
    ['clip.webm', 'clip.webm'],
  ];
  for (const [path, name] of rows) assert.equal(baseName(path), name, path);
});

test('the extension test ignores case and refuses folders with a dot', () => {
  const rows = [
    ['/v/a.MOV', true],
    ['/v/a.mp4', true],
    ['/v/a.m2ts', true],
    ['C:\\v\\b.ApNg', true],
    ['/v/notes.txt', false],
    ['/v/README', false],
    ['/home/ana/my.videos/clip', false],
    ['/v/a.mp4.part', false],
  ];
  for (const [path, accepted] of rows) assert.equal(isVideoPath(path, VIDEO_EXTENSIONS), accepted, path);
  assert.equal(extensionOf('/v/a.MOV'), 'mov');
  assert.equal(extensionOf('noext'), 'noext');
});

test('the default save path swaps or appends the extension', () => {
  const rows = [
    ['/home/ana/clip.mov', 'gif', '/home/ana/clip.gif'],
    ['/home/ana/clip.mov', 'png', '/home/ana/clip.png'],
    ['/home/ana/clip', 'gif', '/home/ana/clip.gif'],
    ['/home/ana/my.videos/clip', 'gif', '/home/ana/my.videos/clip.gif'],
    ['C:\\Users\\ana\\my.videos\\clip', 'png', 'C:\\Users\\ana\\my.videos\\clip.png'],
    ['C:\\Users\\ana\\clip.final.MP4', 'gif', 'C:\\Users\\ana\\clip.final.gif'],
    ['/tmp/clip.', 'gif', '/tmp/clip..gif'],
  ];
  for (const [input, extension, expected] of rows) {
    assert.equal(defaultSavePath(input, extension), expected, `${input} → ${extension}`);
  }
});
