import { test } from 'node:test';
import assert from 'node:assert/strict';
import { createClock } from '../../src/image-clock.js';

// A clock on a hand-driven time source and frame queue.
function harness() {
  let time = 1000;
  let queue = new Map();
  let next = 1;
  const seen = { ticks: [], play: 0, pause: 0 };
  const clock = createClock({
    now: () => time,
    frame: (callback) => {
      queue.set(next, callback);
      return next++;
    },
    cancel: (id) => queue.delete(id),
    onTick: (t) => seen.ticks.push(Math.round(t * 1000) / 1000),
    onPlay: () => seen.play++,
    onPause: () => seen.pause++,
  });
  const advance = (ms) => {
    time += ms;
    const due = queue;
    queue = new Map();
    for (const callback of due.values()) callback();
  };
  return { clock, seen, advance, pending: () => queue.size };
}

test('the clock runs only while playing and keeps its position across pauses', () => {
  const { clock, seen, advance, pending } = harness();
  assert.equal(clock.paused, true);
  advance(500);
  assert.equal(clock.currentTime, 0, 'a paused clock stands still');
  clock.currentTime = 1.5;
  clock.play();
  assert.equal(seen.play, 1);
  advance(250);
  advance(250);
  assert.deepEqual(seen.ticks, [1.75, 2]);
  clock.pause();
  assert.equal(seen.pause, 1);
  assert.equal(pending(), 0, 'no frame is left asked for');
  advance(1000);
  assert.equal(clock.currentTime, 2);
  clock.play();
  clock.play();
  assert.equal(seen.play, 1 + 1, 'a second play while playing is nothing');
  advance(100);
  assert.equal(Math.round(clock.currentTime * 1000), 2100);
});

test('a position set while playing restarts the count from there, as a loop back to the start does', () => {
  const { clock, seen, advance } = harness();
  const start = 1;
  const end = 1.5;
  clock.currentTime = start;
  clock.play();
  for (let i = 0; i < 8; i++) {
    advance(200);
    if (clock.currentTime >= end) clock.currentTime = start;
  }
  assert.ok(seen.ticks.every((t) => t >= start && t <= end + 0.2), seen.ticks.join(' '));
  assert.ok(seen.ticks.filter((t, i) => i > 0 && t < seen.ticks[i - 1]).length >= 2, seen.ticks.join(' '));
  clock.currentTime = -3;
  assert.equal(clock.currentTime, 0, 'never before 0');
});
