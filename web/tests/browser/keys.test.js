import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  VIDEO_INFO, browserSuite, calls, dropVideo, isHidden, setAnswer, settle, sleep, text, waitForCalls,
} from './harness.js';

const suite = browserSuite();

const videoTime = (page) => page.$eval('#video', (v) => v.currentTime);
const playheadText = (page) => text(page, '#playhead-time');

async function openPlayable(page, info = VIDEO_INFO) {
  await dropVideo(page, suite.fixtures.clip, info);
  await page.waitForFunction(() => document.getElementById('video').readyState >= 2, null, { timeout: 10000 });
  await page.focus('.stage');
}

// The options of the newest estimate, once it went out.
async function latestEstimate(page, count) {
  const estimates = await waitForCalls(page, 'estimate_output_size', count);
  return estimates.at(-1).args.options;
}

test('arrows step one frame or one second on frame times; I and O mark the frame on screen; Home and End go to the marks', async () => {
  const { page, errors } = await suite.open();
  await openPlayable(page);
  // Each press reads apart on the clock, to the frame.
  const clock = [];
  for (let i = 0; i < 3; i += 1) {
    await page.keyboard.press('ArrowRight');
    clock.push(await playheadText(page));
  }
  assert.deepEqual(clock, ['0:00,04 · image 2', '0:00,08 · image 3', '0:00,12 · image 4']);
  assert.equal(await videoTime(page), 0.12);
  await page.keyboard.press('Shift+ArrowRight');
  assert.equal(await videoTime(page), 1.12);
  assert.equal(await playheadText(page), '0:01,12 · image 29');
  await page.keyboard.press('ArrowLeft');
  assert.equal(await videoTime(page), 1.08);
  await page.keyboard.press('Shift+ArrowLeft');
  await page.keyboard.press('Shift+ArrowLeft');
  assert.equal(await videoTime(page), 0, 'never before the first frame');
  await page.keyboard.press('ArrowLeft');
  assert.equal(await videoTime(page), 0);

  // I at frame 27 (1.08 s): the selection starts with that frame, finer than the sliders' 0.01 grid.
  for (let i = 0; i < 27; i += 1) await page.keyboard.press('ArrowRight');
  assert.equal(await videoTime(page), 1.08);
  const before = (await calls(page, 'estimate_output_size')).length;
  await page.keyboard.press('i');
  assert.equal((await latestEstimate(page, before + 1)).start, 1.08);
  assert.equal(await page.$eval('#start-input', (e) => e.value), '1.1');

  // O at frame 50 (2 s) keeps that frame: the selection ends where frame 51 begins.
  await page.keyboard.press('Shift+ArrowRight');
  assert.equal(await videoTime(page), 2.08);
  for (let i = 0; i < 2; i += 1) await page.keyboard.press('ArrowLeft');
  const count = (await calls(page, 'estimate_output_size')).length;
  await page.keyboard.press('O');
  const options = await latestEstimate(page, count + 1);
  assert.equal(options.start, 1.08);
  assert.equal(options.end, 2.04);

  await page.keyboard.press('Home');
  assert.equal(await videoTime(page), 1.08);
  await page.keyboard.press('End');
  assert.equal(await videoTime(page), 2, 'the last frame kept');
  // The last frame of the video is as far as the keys go.
  for (let i = 0; i < 3; i += 1) await page.keyboard.press('Shift+ArrowRight');
  assert.equal(await videoTime(page), 3.96);
  await page.keyboard.press('ArrowRight');
  assert.equal(await videoTime(page), 3.96);
  assert.deepEqual(errors, []);
});

test('at 30 i/s a step lands on the frame on screen and the rendered frame asks FFmpeg for that very frame', async () => {
  const { page } = await suite.open();
  await openPlayable(page, { ...VIDEO_INFO, fps: 30 });
  await setAnswer(page, 'render_preview_frame', { result: suite.fixtures.frameDataUrl });
  await page.click('#render-toggle');
  await waitForCalls(page, 'render_preview_frame', 1);
  await page.focus('.stage');
  await page.keyboard.press('ArrowRight');
  await page.keyboard.press('ArrowRight');
  // Frame 2 begins at 0.0667 s: the page seeks at or after it, FFmpeg's -ss is at or before it.
  // Under load the first step's render may go out too; the newest one is for frame 2.
  await page.waitForFunction(() => window.__zafroFake.calls.filter((c) => c.cmd === 'render_preview_frame').length >= 2);
  await sleep(300);
  const renders = await calls(page, 'render_preview_frame');
  assert.equal(renders.at(-1).args.time, 0.066);
  await page.click('#render-toggle');
  assert.equal(await videoTime(page), 0.067);
  assert.equal(await page.$eval('#playhead-range', (e) => e.value), '0.07', 'the slider shows its nearest step');
  // Marks on frame 2 (letters need the video focused): the export starts with it; Home shows it again.
  await page.focus('.stage');
  const count = (await calls(page, 'estimate_output_size')).length;
  await page.keyboard.press('i');
  assert.equal((await latestEstimate(page, count + 1)).start, 0.066);
  for (let i = 0; i < 5; i += 1) await page.keyboard.press('ArrowRight');
  await page.keyboard.press('Home');
  assert.equal(await videoTime(page), 0.067);
});

test('Space plays and pauses; keys typed into a field or a list stay there', async () => {
  const { page } = await suite.open();
  await openPlayable(page);
  await page.keyboard.press('Space');
  await page.waitForFunction(() => document.getElementById('play-button').textContent === '❚❚ Pause');
  await page.keyboard.press('Space');
  await page.waitForFunction(() => document.getElementById('play-button').textContent === '\u25B6\uFE0E Lire');
  // A frame step stops playback first.
  await page.keyboard.press('Space');
  await page.waitForFunction(() => !document.getElementById('video').paused);
  await page.keyboard.press('ArrowRight');
  assert.equal(await page.$eval('#video', (v) => v.paused), true);

  await page.keyboard.press('Home');
  const at = await videoTime(page);
  const start = await page.$eval('#start-input', (e) => e.value);
  await page.click('#start-input');
  for (const key of ['ArrowRight', 'i', 'o', 'End', 'Space']) await page.keyboard.press(key);
  await page.focus('#dither-select');
  await page.keyboard.press('ArrowRight');
  await page.focus('#playhead-range');
  await page.keyboard.press('i');
  assert.equal(await videoTime(page), at);
  assert.equal(await page.$eval('#video', (v) => v.paused), true);
  await page.focus('.stage');
  assert.equal(await page.$eval('#start-input', (e) => e.value), start, 'no mark was set from a field');
});

test('"Raccourcis" lists the keys, opens and closes from the keyboard and gives the focus back', async () => {
  const { page } = await suite.open();
  await openPlayable(page);
  assert.equal(await isHidden(page, '#shortcuts-panel'), true);
  await page.focus('#shortcuts-button');
  await page.keyboard.press('Enter');
  assert.equal(await isHidden(page, '#shortcuts-panel'), false);
  assert.equal(await page.$eval('#shortcuts-button', (e) => e.getAttribute('aria-expanded')), 'true');
  assert.equal(await page.evaluate(() => document.activeElement.id), 'shortcuts-close');
  const rows = await page.$$eval('#shortcuts-list dt', (terms) => terms.map((t) => `${t.textContent} = ${t.nextElementSibling.textContent}`));
  assert.deepEqual(rows, [
    'Espace = Lire / mettre en pause',
    '← / → = Image précédente / suivante',
    'Maj + ← / → = Une seconde en arrière / en avant',
    'I = Placer le début sur la tête de lecture',
    'O = Placer la fin sur la tête de lecture',
    'Origine = Aller au début de la sélection',
    'Fin = Aller à la fin de la sélection',
  ]);
  await page.keyboard.press('Escape');
  assert.equal(await isHidden(page, '#shortcuts-panel'), true);
  assert.equal(await page.evaluate(() => document.activeElement.id), 'shortcuts-button');
  // A click on the video gives the keys to the stage.
  await page.click('#video');
  await page.waitForFunction(() => !document.getElementById('video').paused);
  await page.keyboard.press('Space');
  await page.waitForFunction(() => document.getElementById('video').paused);
  await sleep(50);
});

test('a variable-rate video steps through its own frames, read around the playhead, and says its rate varies', async () => {
  const { page, errors } = await suite.open();
  // 30 frames a second, 10 a second from 2 s to 4 s, as the file's packets say.
  await page.evaluate(() => {
    const all = [];
    for (let n = 0; n < 60; n += 1) all.push(n / 30);
    for (let n = 0; n < 20; n += 1) all.push(2 + n / 10);
    window.__zafroFake.answers.list_frame_times = (args) => ({
      result: { times: all.filter((t) => t >= args.time - 3 && t <= args.time + 3) },
    });
  });
  await openPlayable(page, { ...VIDEO_INFO, fps: 23.33, variableRate: true });
  assert.equal(await text(page, '#file-meta'), '320 × 180 · ≈ 23 i/s, variable · 0:04,0');
  const [first] = await waitForCalls(page, 'list_frame_times', 1);
  assert.equal(first.args.time, 0, 'read once the video opens');
  const positions = [];
  for (let i = 0; i < 2; i += 1) {
    await page.keyboard.press('ArrowRight');
    positions.push(await videoTime(page));
  }
  assert.deepEqual(positions, [0.034, 0.067]);
  // From 1.95 s the steps go through 1.967, then the 10 i/s stretch: 2.0, 2.1, 2.2.
  await page.evaluate(() => {
    const range = document.getElementById('playhead-range');
    range.value = '1.95';
    range.dispatchEvent(new Event('input', { bubbles: true }));
  });
  await page.focus('.stage');
  const later = [];
  for (let i = 0; i < 4; i += 1) {
    await page.keyboard.press('ArrowRight');
    later.push(await videoTime(page));
  }
  assert.deepEqual(later, [1.967, 2, 2.1, 2.2]);
  assert.equal(await playheadText(page), '0:02,20', 'no frame number where the rate varies');
  await page.keyboard.press('ArrowLeft');
  assert.equal(await videoTime(page), 2.1);
  // Past the stretch read, a step reads the next one: nominal until it comes, then the file's own frames.
  await page.keyboard.press('Shift+ArrowRight');
  assert.equal(await videoTime(page), 3.087);
  await page.keyboard.press('ArrowRight');
  assert.equal(await videoTime(page), 3.13, 'one nominal frame');
  const [, second] = await waitForCalls(page, 'list_frame_times', 2);
  assert.equal(second.args.time, 3.087);
  await page.waitForTimeout(50);
  await page.keyboard.press('ArrowRight');
  assert.equal(await videoTime(page), 3.2);
  assert.equal((await calls(page, 'list_frame_times')).length, 2, 'each stretch read once');
  assert.deepEqual(errors, []);
});
