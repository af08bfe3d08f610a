import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { copyFileSync } from 'node:fs';
import { join } from 'node:path';
import {
  VIDEO_INFO, browserSuite, calls, dropVideo, isHidden, setControl, settle, waitForCalls,
} from './harness.js';

const suite = browserSuite();

// A strip as the native side makes it: `count` pictures in a row.
function makeStrip(name, count) {
  const path = join(suite.fixtures.dir, name);
  execFileSync('ffmpeg', ['-hide_banner', '-loglevel', 'error', '-y', '-f', 'lavfi', '-i',
    `testsrc2=size=64x36:rate=1:duration=${count}`, '-vf', `tile=${count}x1`, '-frames:v', '1', path]);
  return path;
}

const shownStrip = (page) => page.evaluate(() => {
  const image = document.getElementById('thumb-strip-image');
  return { hidden: image.hidden, src: image.getAttribute('src'), width: image.naturalWidth };
});

test('an opened video asks one strip sized to the timeline; the editor works before it comes; the selection is drawn over it', async () => {
  const { page, errors } = await suite.open();
  const strip = makeStrip('strip.png', 12);
  await dropVideo(page, suite.fixtures.clip);
  const [asked] = await waitForCalls(page, 'render_thumbnails', 1);
  const box = await page.$eval('#thumb-strip', (e) => ({ width: e.clientWidth, height: e.clientHeight }));
  assert.deepEqual(Object.keys(asked.args).sort(), ['count', 'duration', 'height', 'path']);
  assert.equal(asked.args.path, suite.fixtures.clip);
  assert.equal(asked.args.duration, 4);
  assert.equal(asked.args.count, Math.round(box.width / 48));
  assert.ok(asked.args.count >= 8, `count ${asked.args.count} for ${box.width} px`);
  assert.equal(asked.args.height, box.height);

  // Still waiting for the strip: trimming and the estimate go on.
  await setControl(page, '#start-range', 1);
  await setControl(page, '#end-range', 3);
  await waitForCalls(page, 'estimate_output_size', 1);
  assert.equal((await shownStrip(page)).hidden, true);

  await settle(page, asked.index, { result: { path: strip, count: 12, tileWidth: 64, tileHeight: 36, interval: 4 / 12 } });
  await page.waitForFunction(() => !document.getElementById('thumb-strip-image').hidden);
  const shown = await shownStrip(page);
  assert.equal(shown.src, `${suite.server.origin}/files/${encodeURIComponent(strip)}`);
  assert.equal(shown.width, 12 * 64);
  const shades = await page.evaluate(() => ['thumb-shade-before', 'thumb-shade-after'].map((id) => {
    const { left, width } = document.getElementById(id).style;
    return `${left || '0'} ${width}`;
  }));
  assert.deepEqual(shades, ['0 25%', '75% 25%']);
  assert.equal((await calls(page, 'render_thumbnails')).length, 1, 'one strip per video');
  assert.deepEqual(errors, []);
});

test('a strip that comes after another video was opened is dropped; a failed strip leaves the timeline bare; back clears it', async () => {
  const { page } = await suite.open();
  const first = makeStrip('first.png', 4);
  const second = makeStrip('second.png', 6);
  const other = join(suite.fixtures.dir, 'other.webm');
  copyFileSync(suite.fixtures.clip, other);
  await dropVideo(page, suite.fixtures.clip);
  await waitForCalls(page, 'render_thumbnails', 1);
  await dropVideo(page, other, { ...VIDEO_INFO, duration: 3 });
  const [old, newer] = await waitForCalls(page, 'render_thumbnails', 2);
  assert.equal(newer.args.path, other);
  assert.equal(newer.args.duration, 3);
  await settle(page, old.index, { result: { path: first, count: 4, tileWidth: 64, tileHeight: 36, interval: 1 } });
  await page.waitForTimeout(200);
  assert.equal((await shownStrip(page)).src, null, 'the first video\'s strip is not shown for the second');
  await settle(page, newer.index, { result: { path: second, count: 6, tileWidth: 64, tileHeight: 36, interval: 0.5 } });
  await page.waitForFunction(() => !document.getElementById('thumb-strip-image').hidden);
  assert.equal((await shownStrip(page)).width, 6 * 64);

  await page.click('#back-button');
  assert.equal((await shownStrip(page)).hidden, true);
  assert.equal((await shownStrip(page)).src, null);

  await dropVideo(page, suite.fixtures.clip);
  const third = await waitForCalls(page, 'render_thumbnails', 3);
  await settle(page, third[2].index, { error: 'Vignettes impossibles à créer pour cette vidéo.' });
  await page.waitForTimeout(100);
  assert.equal(await isHidden(page, '#thumb-strip-image'), true);
  assert.equal(await isHidden(page, '#drop-error'), true);
  assert.equal(await isHidden(page, '#edit-view'), false);
});
