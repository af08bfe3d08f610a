import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  baseName, defaultSavePath, shownText, extensionOf, formatCount, formatDimensions, formatLength, formatMegabytes, formatSize,
  formatClock, formatTime, isVideoPath,
} from '../../src/format.js';
import { VIDEO_EXTENSIONS } from '../../src/constants.js';

test('formatTime writes minutes, a colon and seconds with one decimal, after a comma', () => {
  const rows = [
    [0, '0:00,0'],
    [5.25, '0:05,3'],
    [65.3, '1:05,3'],
    [600, '10:00,0'],
    [9.95, '0:10,0'],
    [59.97, '1:00,0'],
    [119.94, '1:59,9'],
    [3600.04, '60:00,0'],
  ];
  for (const [seconds, text] of rows) assert.equal(formatTime(seconds), text, `formatTime(${seconds})`);
});

test('formatClock cuts to the hundredth, so a frame is never read as the one after it', () => {
  const rows = [
    [0, '0:00,00'],
    [1 / 30, '0:00,03'],
    [2 / 30, '0:00,06'],
    [0.034, '0:00,03'],
    [0.29, '0:00,29'],
    [59.999, '0:59,99'],
    [60, '1:00,00'],
    [605.07, '10:05,07'],
    [-1, '0:00,00'],
  ];
  for (const [seconds, text] of rows) assert.equal(formatClock(seconds), text, `formatClock(${seconds})`);
});

test('formatSize switches from Ko to Mo at 1048576 bytes, with a decimal comma and a non-breaking space before the unit', () => {
  const rows = [
    [0, '0\u00A0Ko'],
    [512, '1\u00A0Ko'],
    [511, '0\u00A0Ko'],
    [1048575, '1024\u00A0Ko'],
    [1048576, '1,0\u00A0Mo'],
    [2516582, '2,4\u00A0Mo'],
    [10485760, '10,0\u00A0Mo'],
    [48234496, '46,0\u00A0Mo'],
    // From what would read 1 024 Mo, in Go: never "1531,6 Mo".
    [1073689395, '1023,9\u00A0Mo'],
    [1073741823, '1,0\u00A0Go'],
    [1073741824, '1,0\u00A0Go'],
    [1605981798, '1,5\u00A0Go'],
  ];
  for (const [bytes, text] of rows) assert.equal(formatSize(bytes), text, `formatSize(${bytes})`);
});

test('counts take the singular for 0 and 1, the plural from 2, held to their number', () => {
  const rows = [[0, '0\u00A0image'], [1, '1\u00A0image'], [2, '2\u00A0images'], [150, '150\u00A0images']];
  for (const [count, text] of rows) assert.equal(formatCount(count, 'image'), text, `formatCount(${count})`);
  assert.equal(formatCount(3, 'essai'), '3\u00A0essais');
  assert.equal(formatDimensions(480, 270), '480\u00A0×\u00A0270\u00A0px');
});

test('a limit in megabytes keeps the unit and the figures the user chose', () => {
  const rows = [[0.1, '0,1\u00A0Mo'], [10, '10\u00A0Mo'], [2.5, '2,5\u00A0Mo'], ['0.10', '0,1\u00A0Mo'], [0.1 + 0.2, '0,3\u00A0Mo']];
  for (const [megabytes, text] of rows) assert.equal(formatMegabytes(megabytes), text, `formatMegabytes(${megabytes})`);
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

test('a name that is not UTF-8 shows its bytes as UTF-8 would, U+FFFD for what is not', () => {
  const rows = [
    ['/home/ana/clip été.mp4', '/home/ana/clip été.mp4'],
    ['caf\u{10FFE9}.mp4', 'caf\uFFFD.mp4'],
    ['d\u{10FFE9}mo/caf\u{10FFE9}', 'd\uFFFDmo/caf\uFFFD'],
    // Escaped bytes that together are UTF-8 read as their character again (a name holding U+10FFE9).
    ['\u{10FFF4}\u{10FF8F}\u{10FFBF}\u{10FFA9}', '\u{10FFE9}'],
    ['\u{10FFC3}\u{10FFA9}t\u{10FFC3}', 'ét\uFFFD'],
    // One U+FFFD per maximal invalid part, as the native side's own text of FFmpeg's lines.
    ['\u{10FFE2}\u{10FF82}x', '\uFFFDx'],
    ['\u{10FFED}\u{10FFA0}\u{10FF80}', '\uFFFD\uFFFD\uFFFD'],
    ['\u{10FF7F}', '\u{10FF7F}'],
  ];
  for (const [text, shown] of rows) assert.equal(shownText(text), shown, text);
});

test('the extension test ignores case and refuses folders with a dot', () => {
  const rows = [
    ['/v/a.MOV', true],
    ['/v/a.mp4', true],
    ['/v/a.m2ts', true],
    ['C:\\v\\camera.WMV', true],
    ['/v/a.asf', true],
    ['/v/a.ogv', true],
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
