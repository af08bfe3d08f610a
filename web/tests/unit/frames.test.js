import { test } from 'node:test';
import assert from 'node:assert/strict';
import { firstFrameFrom, frameAt, frameEncodeTime, frameSeekTime, lastFrame, stepFrames, stepSeconds } from '../../src/frames.js';

test('a frame is sought at or after its time and encoded from at or before it, on the millisecond', () => {
  // [fps, index, seek, encode]
  const rows = [
    [25, 0, 0, 0], [25, 1, 0.04, 0.04], [25, 27, 1.08, 1.08],
    [30, 1, 0.034, 0.033], [30, 2, 0.067, 0.066], [30, 30, 1, 1],
    [29.97, 1, 0.034, 0.033], [60, 1, 0.017, 0.016], [120, 1, 0.009, 0.008], [24, 24, 1, 1],
  ];
  for (const [fps, index, seek, encode] of rows) {
    assert.equal(frameSeekTime(index, fps), seek, `seek ${index} @ ${fps}`);
    assert.equal(frameEncodeTime(index, fps), encode, `encode ${index} @ ${fps}`);
    // Both name the same frame again.
    assert.equal(frameAt(seek, fps), index, `frameAt(seek) ${index} @ ${fps}`);
    assert.equal(firstFrameFrom(encode, fps), index, `firstFrameFrom(encode) ${index} @ ${fps}`);
  }
});

test('the frame on screen between frame times, and the last frame of a length', () => {
  assert.equal(frameAt(0.03, 30), 0);
  assert.equal(frameAt(0.51, 30), 15);
  assert.equal(frameAt(0.5, 30), 15);
  assert.equal(lastFrame(4, 25), 99);
  assert.equal(lastFrame(4.01, 25), 100);
  assert.equal(lastFrame(0, 25), 0);
});

test('steps stay within the video; a rate the probe did not give counts as 25', () => {
  assert.equal(stepFrames(0, -1, 25, 4), 0);
  assert.equal(stepFrames(3.96, 1, 25, 4), 3.96);
  assert.equal(stepFrames(0.51, 1, 30, 10), frameSeekTime(16, 30));
  assert.equal(stepFrames(0.51, -1, 30, 10), frameSeekTime(14, 30));
  assert.equal(stepSeconds(0.5, 1, 30, 10), 1.5);
  assert.equal(stepSeconds(9.5, 1, 30, 10), frameSeekTime(299, 30));
  assert.equal(stepSeconds(0.2, -1, 30, 10), 0);
  assert.equal(stepFrames(0, 1, 0, 4), 0.04);
  assert.equal(stepFrames(0, 1, Number.NaN, 4), 0.04);
});
