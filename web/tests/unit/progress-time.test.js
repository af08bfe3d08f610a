import { test } from 'node:test';
import assert from 'node:assert/strict';
import { formatDuration, remainingSeconds, timeText } from '../../src/progress-time.js';

const plain = (text) => text.replace(/\u00A0/g, ' ');

test('durations read as a person says them', () => {
  const rows = [[0, '0 s'], [44.6, '45 s'], [60, '1 min 00 s'], [125, '2 min 05 s'], [3725, '1 h 02 min']];
  for (const [seconds, text] of rows) assert.equal(plain(formatDuration(seconds)), text, `${seconds}`);
});

test('the time left is said only once the pace is steady, from the bar\'s first move', () => {
  const rows = [
    ['nothing yet', 0, 5, null, null],
    ['too early on the clock', 0.2, 2, { ratio: 0.1, elapsed: 1 }, null],
    ['too little of the bar', 0.02, 10, { ratio: 0.01, elapsed: 5 }, null],
    ['a slow start does not count', 0.5, 12, { ratio: 0.1, elapsed: 8 }, 5],
    ['no first move noted: from the start', 0.25, 10, null, 30],
    ['done', 1, 10, { ratio: 0.1, elapsed: 1 }, null],
  ];
  for (const [label, ratio, elapsed, first, expected] of rows) {
    const found = remainingSeconds(ratio, elapsed, first);
    if (expected === null) assert.equal(found, null, label);
    else assert.ok(Math.abs(found - expected) < 1e-9, `${label}: ${found}`);
  }
  assert.equal(plain(timeText(7.9, null)), 'Écoulé : 7 s');
  assert.equal(plain(timeText(20, 83)), 'Écoulé : 20 s · reste environ 1 min 20 s');
  assert.equal(plain(timeText(20, 2)), 'Écoulé : 20 s · reste environ 5 s');
});
