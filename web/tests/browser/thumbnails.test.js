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
  // Pictures at the video's 16:9 filling the width; the strip's span is the pictures' own.
  const cell = (box.height * 320) / 180;
  assert.equal(asked.args.count, Math.ceil(box.width / cell));
  assert.ok(Math.abs(asked.args.duration - (4 * asked.args.count * cell) / box.width) < 1e-9, `${asked.args.duration}`);
  assert.ok(asked.args.duration >= 4 && asked.args.duration < 4 + (4 * cell) / box.width);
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
  assert.ok(newer.args.duration >= 3 && newer.args.duration < 3.5, `${newer.args.duration}`);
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

test('the pictures keep the video\'s aspect whatever its shape, and a click on the strip seeks there', async () => {
  const rows = [['wide', 320, 180], ['portrait', 180, 320], ['square', 200, 200]];
  for (const [label, width, height] of rows) {
    const { page, errors } = await suite.open();
    await dropVideo(page, suite.fixtures.clip, { ...VIDEO_INFO, width, height });
    const [asked] = await waitForCalls(page, 'render_thumbnails', 1);
    const tall = asked.args.height;
    const tile = Math.round((tall * width) / height / 2) * 2;
    const strip = join(suite.fixtures.dir, `${label}.png`);
    execFileSync('ffmpeg', ['-hide_banner', '-loglevel', 'error', '-y', '-f', 'lavfi', '-i',
      `testsrc2=size=${tile}x${tall}:rate=1:duration=${asked.args.count}`, '-vf', `tile=${asked.args.count}x1`,
      '-frames:v', '1', strip]);
    await settle(page, asked.index, { result: { path: strip, count: asked.args.count, tileWidth: tile, tileHeight: tall,
      interval: asked.args.duration / asked.args.count } });
    await page.waitForFunction(() => !document.getElementById('thumb-strip-image').hidden);
    const shown = await page.$eval('#thumb-strip-image', (e) => {
      const box = e.getBoundingClientRect();
      const strip = e.parentElement.getBoundingClientRect();
      return { width: box.width, height: box.height, strip: strip.width };
    });
    const pictureAspect = shown.width / asked.args.count / shown.height;
    assert.ok(Math.abs(pictureAspect - tile / tall) < 0.02, `${label}: ${pictureAspect} for ${tile / tall}`);
    assert.ok(shown.width >= shown.strip - 1, `${label}: the pictures fill the strip`);

    // Picture i's left edge is the time it shows.
    const box = await page.$eval('#thumb-strip', (e) => e.getBoundingClientRect().toJSON());
    await page.mouse.click(box.left + box.width * 0.75, box.top + box.height / 2);
    await page.waitForFunction(() => Math.abs(Number(document.getElementById('playhead-range').value) - 3) < 0.02);
    assert.ok(Math.abs(await page.$eval('#video', (v) => v.currentTime) - 3) < 0.05, label);
    assert.deepEqual(errors, [], label);
  }
});
