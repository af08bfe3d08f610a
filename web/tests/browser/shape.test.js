import { test } from 'node:test';
import assert from 'node:assert/strict';
import { browserSuite, calls, dropVideo, setControl, sleep, text, waitForCalls } from './harness.js';

const suite = browserSuite();

// The options of the newest estimate asked once the page has settled after a change.
async function latestOptions(page) {
  await sleep(500);
  const all = await calls(page, 'estimate_output_size');
  return all.at(-1).args.options;
}

const frameBox = (page) => page.$eval('.crop-frame', (e) => {
  const r = e.getBoundingClientRect();
  return { x: r.x, y: r.y, width: r.width, height: r.height };
});

test('the crop frame moves and resizes by mouse, and the crop reaches the options', async () => {
  const { page, errors } = await suite.open();
  await dropVideo(page, suite.fixtures.clip);
  await waitForCalls(page, 'estimate_output_size', 1);
  assert.equal((await latestOptions(page)).crop, undefined, 'no crop until one is chosen');

  await page.selectOption('#crop-preset', '1:1');
  assert.equal(await page.$eval('#crop-layer', (e) => e.hidden), false);
  assert.equal(await page.$eval('#crop-toggle', (e) => e.getAttribute('aria-pressed')), 'true');
  let options = await latestOptions(page);
  // The largest centred square of 320 × 180.
  assert.deepEqual(options.crop, { x: 70, y: 0, width: 180, height: 180 });
  assert.match(await text(page, '#output-dims'), /^GIF de 180 × 180 px, 60 images$/);

  // Dragging inside moves it; the size shows while dragging.
  const box = await frameBox(page);
  const perPixel = box.width / 180;
  await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
  await page.mouse.down();
  await page.mouse.move(box.x + box.width / 2 - 40 * perPixel, box.y + box.height / 2, { steps: 4 });
  assert.equal(await page.$eval('.crop-size', (e) => e.hidden), false);
  assert.equal(await text(page, '.crop-size'), '180 × 180 px');
  await page.mouse.up();
  assert.equal(await page.$eval('.crop-size', (e) => e.hidden), true);
  options = await latestOptions(page);
  assert.ok(Math.abs(options.crop.x - 30) <= 1, `moved to ${options.crop.x}`);
  assert.equal(options.crop.width, 180);

  // A corner handle resizes, keeping 1:1 and the opposite corner.
  const handle = await page.$eval('.crop-handle-se', (e) => {
    const r = e.getBoundingClientRect();
    return { x: r.x + r.width / 2, y: r.y + r.height / 2 };
  });
  await page.mouse.move(handle.x, handle.y);
  await page.mouse.down();
  await page.mouse.move(handle.x - 80 * perPixel, handle.y - 10 * perPixel, { steps: 4 });
  await page.mouse.up();
  options = await latestOptions(page);
  assert.equal(options.crop.width, options.crop.height, 'still square');
  assert.ok(Math.abs(options.crop.width - 100) <= 2, `resized to ${options.crop.width}`);
  assert.equal(options.crop.y, 0);

  // Free: a side handle changes one side only.
  await page.selectOption('#crop-preset', 'free');
  const east = await page.$eval('.crop-handle-e', (e) => {
    const r = e.getBoundingClientRect();
    return { x: r.x + r.width / 2, y: r.y + r.height / 2 };
  });
  const before = (await latestOptions(page)).crop;
  await page.mouse.move(east.x, east.y);
  await page.mouse.down();
  await page.mouse.move(east.x + 50 * perPixel, east.y, { steps: 4 });
  await page.mouse.up();
  options = await latestOptions(page);
  assert.ok(Math.abs(options.crop.width - before.width - 50) <= 2, `${before.width} → ${options.crop.width}`);
  assert.equal(options.crop.height, before.height);

  // The rendered frame is of the cropped picture: showing it ends the editing.
  await page.click('#render-toggle');
  await page.waitForFunction(() => document.getElementById('crop-layer').hidden);
  assert.equal(await page.$eval('#crop-toggle', (e) => e.getAttribute('aria-pressed')), 'false');

  // Réinitialiser: the whole frame again.
  await page.click('#crop-reset');
  assert.equal((await latestOptions(page)).crop, undefined);
  assert.equal(await page.$eval('#crop-preset', (e) => e.value), 'original');
  assert.deepEqual(errors, []);
});

test('arrow keys nudge the crop frame, Shift by 10, Alt resizes, never out of the frame', async () => {
  const { page } = await suite.open();
  await dropVideo(page, suite.fixtures.clip);
  await page.selectOption('#crop-preset', '9:16');
  assert.deepEqual((await latestOptions(page)).crop, { x: 110, y: 0, width: 101, height: 180 });
  await page.focus('.crop-frame');
  await page.keyboard.press('ArrowRight');
  await page.keyboard.press('Shift+ArrowRight');
  await page.keyboard.press('ArrowDown');
  assert.deepEqual((await latestOptions(page)).crop, { x: 121, y: 0, width: 101, height: 180 }, 'no room below');
  for (let i = 0; i < 30; i += 1) await page.keyboard.press('Shift+ArrowLeft');
  assert.equal((await latestOptions(page)).crop.x, 0);
  await page.selectOption('#crop-preset', 'free');
  await page.focus('.crop-frame');
  await page.keyboard.press('Alt+ArrowUp');
  await page.keyboard.press('Shift+Alt+ArrowLeft');
  assert.deepEqual((await latestOptions(page)).crop, { x: 0, y: 0, width: 91, height: 179 });
});

test('turn, mirror, speed, order, repetitions and pause reach the options, the summary and the stage', async () => {
  const { page, errors } = await suite.open();
  await dropVideo(page, suite.fixtures.clip);
  await waitForCalls(page, 'estimate_output_size', 1);
  const labels = await page.evaluate(() => Object.fromEntries(
    ['speed-select', 'playback-select', 'repeat-select', 'pause-select', 'crop-preset']
      .map((id) => [id, [...document.getElementById(id).options].map((o) => o.textContent)]),
  ));
  assert.deepEqual(labels['speed-select'], ['0,25×', '0,5×', '0,75×', '1×', '1,25×', '1,5×', '2×', '3×', '4×']);
  assert.deepEqual(labels['playback-select'], ['Normale', "À l'envers", 'Aller-retour']);
  assert.deepEqual(labels['repeat-select'], ['En boucle', 'Une fois', '2 fois', '3 fois', '5 fois']);
  assert.deepEqual(labels['crop-preset'], ['Libre', 'Original', '1:1', '4:5', '9:16', '16:9']);

  await setControl(page, '#rotate-select', '90', 'change');
  await setControl(page, '#flip-select', 'horizontal', 'change');
  await setControl(page, '#speed-select', '0.5', 'change');
  await setControl(page, '#playback-select', 'bounce', 'change');
  await setControl(page, '#repeat-select', '2', 'change');
  await setControl(page, '#pause-select', '1', 'change');
  const options = await latestOptions(page);
  assert.equal(options.rotate, 90);
  assert.equal(options.flip, 'horizontal');
  assert.equal(options.speed, 0.5);
  assert.equal(options.playback, 'bounce');
  assert.equal(options.loopCount, 2);
  assert.equal(options.endPause, 1);
  // 320 px wide asked of a 180-wide turned picture: 180; 4 s at half speed is 120 frames at 15 fps, and back 238.
  assert.equal(options.width, 180);
  assert.equal(await text(page, '#output-dims'), 'GIF de 180 × 320 px, 238 images');
  const stage = await page.$eval('#video', (v) => ({ transform: v.style.transform, rate: v.playbackRate }));
  assert.match(stage.transform, /^scale\(-[\d.]+, [\d.]+\) rotate\(90deg\)$/);
  assert.equal(stage.rate, 0.5);
  // The rendered frame asks for the same shape.
  const previews = await calls(page, 'render_preview_frame');
  assert.ok(previews.length > 0);
  assert.equal(previews.at(-1).args.options.rotate, 90);
  assert.equal(previews.at(-1).args.options.flip, 'horizontal');
  assert.deepEqual(errors, []);
});

test('the refusal to reverse too many frames shows on the estimate line', async () => {
  const { page } = await suite.open();
  await dropVideo(page, suite.fixtures.clip);
  const refusal = "Trop d'images à garder en mémoire pour la lecture à l'envers ou l'aller-retour : raccourcissez la "
    + 'sélection, ou baissez la largeur ou les images par seconde.';
  await page.evaluate((error) => {
    window.__zafroFake.answers.estimate_output_size = { error };
  }, refusal);
  await setControl(page, '#playback-select', 'reverse', 'change');
  await page.waitForFunction((t) => document.getElementById('size-estimate').textContent === t, refusal);
  assert.equal(await page.$eval('#size-estimate', (e) => e.className), 'size-estimate is-heavy');
});

test('a corner dragged from the whole frame makes the crop "Libre", and its size is the one the summary says', async () => {
  const { page, errors } = await suite.open();
  await dropVideo(page, suite.fixtures.clip);
  await waitForCalls(page, 'estimate_output_size', 1);
  await page.selectOption('#width-select', 'source');
  await page.click('#crop-toggle');
  assert.equal(await page.$eval('#crop-preset', (e) => e.value), 'original');
  const box = await frameBox(page);
  const perPixel = box.width / 320;
  const corner = await page.$eval('.crop-handle-se', (e) => {
    const r = e.getBoundingClientRect();
    return { x: r.x + r.width / 2, y: r.y + r.height / 2 };
  });
  await page.mouse.move(corner.x, corner.y);
  await page.mouse.down();
  await page.mouse.move(corner.x - 107 * perPixel, corner.y - 29 * perPixel, { steps: 4 });
  await page.mouse.up();
  assert.equal(await page.$eval('#crop-preset', (e) => e.value), 'free');
  assert.equal(await page.$eval('#crop-preset', (e) => e.selectedOptions[0].textContent), 'Libre');
  const { crop } = await latestOptions(page);
  // The encoder scales the crop to the width, the height to the nearest even number: the summary says so.
  const height = Math.round(crop.height / 2) * 2;
  assert.equal(await text(page, '#output-dims'), `GIF de ${crop.width} × ${height} px, 60 images`);
  assert.deepEqual(errors, []);
});
