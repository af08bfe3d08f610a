import { test } from 'node:test';
import assert from 'node:assert/strict';
import { latestWins } from '../../src/latest-wins.js';

// Timers driven by hand: run(delay) fires those due, in order.
function timers() {
  const pending = new Map();
  let next = 1;
  return {
    setTimer: (callback, delay) => {
      pending.set(next, { callback, delay });
      return next++;
    },
    clearTimer: (id) => pending.delete(id),
    fire() {
      const due = [...pending.entries()];
      pending.clear();
      for (const [, { callback }] of due) callback();
      return due.map(([, { delay }]) => delay);
    },
    get count() {
      return pending.size;
    },
  };
}

test('only the last of quick schedulings runs, after the delay', () => {
  const clock = timers();
  const latest = latestWins(250, clock);
  const ran = [];
  for (const name of ['a', 'b', 'c']) latest.schedule(() => ran.push(name));
  assert.equal(clock.count, 1);
  assert.deepEqual(clock.fire(), [250]);
  assert.deepEqual(ran, ['c']);
});

test('an answer that comes after a newer scheduling or a cancel is stale; the newest one is not', async () => {
  const rows = [
    ['newer scheduling', (latest) => latest.schedule(() => {}), false],
    ['cancel', (latest) => latest.cancel(), false],
    ['nothing after it', () => {}, true],
  ];
  for (const [label, after, stillCurrent] of rows) {
    const clock = timers();
    const latest = latestWins(10, clock);
    let answer;
    const seen = [];
    latest.schedule(async (current) => {
      await new Promise((resolve) => {
        answer = resolve;
      });
      seen.push(current());
    });
    clock.fire();
    after(latest);
    answer();
    await new Promise((resolve) => setImmediate(resolve));
    assert.deepEqual(seen, [stillCurrent], label);
  }
});

test('cancel drops a scheduling whose delay has not run out; a later one runs again', () => {
  const clock = timers();
  const latest = latestWins(10, clock);
  const ran = [];
  const first = latest.schedule(() => ran.push('first'));
  latest.cancel();
  assert.equal(clock.count, 0);
  assert.equal(first(), false);
  latest.schedule(() => ran.push('second'));
  clock.fire();
  assert.deepEqual(ran, ['second']);
});

test('the real timers: two schedulings inside the delay run the second only', async () => {
  const latest = latestWins(5);
  const ran = [];
  latest.schedule(() => ran.push(1));
  latest.schedule((current) => ran.push(current() ? 2 : 'stale'));
  await new Promise((resolve) => setTimeout(resolve, 30));
  assert.deepEqual(ran, [2]);
});
