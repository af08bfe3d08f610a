import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  VIDEO_INFO, browserSuite, calls, dropVideo, isHidden, setControl, settle, sleep, text, waitForCalls,
} from './harness.js';

const suite = browserSuite();

const overlay = (page) => page.evaluate(() => {
  const element = document.getElementById('animated-preview');
  const image = document.getElementById('animated-preview-image');
  return {
    hidden: element.hidden,
    className: element.className,
    badge: document.getElementById('animated-badge').textContent,
    src: image.getAttribute('src'),
    width: image.naturalWidth,
    pressed: document.getElementById('animated-preview-button').getAttribute('aria-pressed'),
  };
});

async function openVideo(page, info = VIDEO_INFO) {
  await dropVideo(page, suite.fixtures.clip, info);
  await page.waitForFunction(() => document.getElementById('video').readyState >= 2, null, { timeout: 10000 });
}

test('"Aperçu animé" encodes the export record at the frame on screen and loops the file on the stage with its size per second', async () => {
  const { page, errors } = await suite.open();
  await openVideo(page, { ...VIDEO_INFO, fps: 30 });
  await setControl(page, '#colors-range', 64);
  await page.click('#render-toggle');
  await page.focus('.stage');
  for (let i = 0; i < 2; i += 1) await page.keyboard.press('ArrowRight');
  // The estimate of the settings as they are now (the one of the opening settings may come first).
  await page.waitForFunction(() => window.__zafroFake.calls.some(
    (c) => c.cmd === 'estimate_output_size' && c.args.options.colors === 64));
  const [estimate] = (await waitForCalls(page, 'estimate_output_size', 1)).slice(-1);
  await page.click('#animated-preview-button');
  const [asked] = await waitForCalls(page, 'render_animated_preview', 1);
  assert.deepEqual(Object.keys(asked.args).sort(), ['options', 'time']);
  assert.deepEqual(asked.args.options, estimate.args.options, 'exactly the record the export gets');
  assert.equal(asked.args.options.colors, 64);
  assert.equal(asked.args.time, 0.066, 'frame 2 at 30 i/s, as FFmpeg must be asked for it');
  let state = await overlay(page);
  assert.equal(state.hidden, false);
  assert.equal(state.badge, "Préparation de l'aperçu animé…");
  assert.match(state.className, /is-loading/);
  assert.equal(await page.$eval('#render-toggle', (e) => e.getAttribute('aria-pressed')), 'false', 'the still frame makes way');

  await settle(page, asked.index, { result: { path: suite.fixtures.gif, bytes: 2516582, start: 0.066, duration: 2 } });
  await page.waitForFunction(() => !document.getElementById('animated-preview').classList.contains('is-loading'));
  state = await overlay(page);
  assert.equal(state.src, `${suite.server.origin}/files/${encodeURIComponent(suite.fixtures.gif)}`, 'a file URL, not a data URL');
  assert.equal(state.width, 160);
  assert.equal(state.badge,
    "Aperçu animé GIF · 2,0\u00a0s des 4,0\u00a0s de l'animation · 1,2\u00a0Mo/s · cliquer pour revenir à la vidéo",
    'units held to their numbers');
  assert.equal(state.pressed, 'true');
  // Frame steps move the playhead under it but change no setting.
  await page.keyboard.press('ArrowRight');
  assert.doesNotMatch((await overlay(page)).className, /is-stale/);

  await page.click('#animated-preview');
  state = await overlay(page);
  assert.equal(state.hidden, true);
  assert.equal(state.src, null);
  assert.equal(state.pressed, 'false');
  assert.equal(await isHidden(page, '#video'), false);
  assert.deepEqual(errors, []);
});

test('a setting change makes it stale and says so; the next run wins over a late answer; superseded and failed runs', async () => {
  const { page } = await suite.open();
  await openVideo(page);
  await page.click('#animated-preview-button');
  const [first] = await waitForCalls(page, 'render_animated_preview', 1);
  await settle(page, first.index, { result: { path: suite.fixtures.gif, bytes: 300000, start: 0, duration: 1.5 } });
  await page.waitForFunction(() => document.getElementById('animated-badge').textContent.startsWith('Aperçu animé GIF'));
  assert.equal(await text(page, '#animated-badge'),
    "Aperçu animé GIF · 1,5 s des 4,0 s de l'animation · 195 Ko/s · cliquer pour revenir à la vidéo");

  await page.selectOption('#dither-select', 'bayer');
  let state = await overlay(page);
  assert.equal(state.hidden, false, 'the preview stays, marked');
  assert.match(state.className, /is-stale/);
  assert.equal(state.badge, 'Réglages modifiés — relancer l\'aperçu');
  // Back to the settings it was made with: it is current again.
  await page.selectOption('#dither-select', 'sierra2_4a');
  assert.doesNotMatch((await overlay(page)).className, /is-stale/);
  await setControl(page, '#fps-range', 10);
  assert.match((await overlay(page)).className, /is-stale/, 'every setting counts, the frame rate too');

  // Run again twice: the first of the two answers late and is dropped.
  await page.click('#animated-preview-button');
  await page.click('#animated-preview-button');
  const runs = await waitForCalls(page, 'render_animated_preview', 3);
  assert.equal(runs[2].args.options.fps, 10);
  await settle(page, runs[2].index, { result: { path: suite.fixtures.gif, bytes: 200000, start: 0, duration: 2 } });
  await page.waitForFunction(() => document.getElementById('animated-badge').textContent.replace(/\u00a0/g, ' ').includes('98 Ko/s'));
  await settle(page, runs[1].index, { result: { path: suite.fixtures.gif, bytes: 999999, start: 0, duration: 2 } });
  await sleep(100);
  assert.match(await text(page, '#animated-badge'), /98 Ko\/s/);
  assert.doesNotMatch((await overlay(page)).className, /is-stale/);

  // A superseded answer changes nothing; a failure says so on the stage.
  await page.selectOption('#dither-select', 'none');
  await page.click('#animated-preview-button');
  await page.click('#animated-preview-button');
  const more = await waitForCalls(page, 'render_animated_preview', 5);
  await settle(page, more[3].index, { error: 'superseded' });
  await sleep(50);
  assert.equal(await text(page, '#animated-badge'), "Préparation de l'aperçu animé…");
  await settle(page, more[4].index, { error: "Encodage de l'extrait impossible." });
  await page.waitForFunction(() => !document.getElementById('animated-preview').classList.contains('is-loading'));
  state = await overlay(page);
  assert.equal(state.badge, 'Aperçu animé impossible pour ces réglages.');
  assert.equal(state.src, null);

  // Playing the video puts the preview away.
  await page.click('#animated-preview-button');
  const last = await waitForCalls(page, 'render_animated_preview', 6);
  await settle(page, last[5].index, { result: { path: suite.fixtures.gif, bytes: 1000, start: 0, duration: 2 } });
  await page.waitForFunction(() => !document.getElementById('animated-preview').classList.contains('is-loading'));
  await page.click('#play-button');
  await page.waitForFunction(() => document.getElementById('animated-preview').hidden);
  assert.equal((await calls(page, 'render_animated_preview')).length, 6);
});

test('the badge says what the preview plays and how long the export lasts, there and back with a pause', async () => {
  const { page, errors } = await suite.open();
  await openVideo(page);
  await setControl(page, '#end-input', 2, 'change');
  await page.selectOption('#playback-select', 'bounce');
  await page.selectOption('#pause-select', '0.5');
  // 2 s at 15 i/s there and back: 2 × 30 − 2 = 58 images, 3,87 s, then the pause: 4,37 s.
  assert.equal(await text(page, '#output-dims'), 'GIF de 320 × 180 px, 58 images');
  await page.click('#animated-preview-button');
  const [call] = await waitForCalls(page, 'render_animated_preview', 1);
  await settle(page, call.index, { result: { path: suite.fixtures.gif, bytes: 200000, start: 0, duration: 2 } });
  await page.waitForFunction(() => document.getElementById('animated-badge').textContent.startsWith('Aperçu animé GIF'));
  assert.equal(await text(page, '#animated-badge'),
    "Aperçu animé GIF · 2,0 s des 4,4 s de l'animation · 98 Ko/s · cliquer pour revenir à la vidéo");
  assert.deepEqual(errors, []);
});
