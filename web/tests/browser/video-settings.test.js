import { test } from 'node:test';
import assert from 'node:assert/strict';
import { browserSuite, calls, dropVideo, isHidden, setControl, settle, sleep, text } from './harness.js';

const suite = browserSuite();

const MB = 1048576;
const HD = { duration: 4, width: 1920, height: 1080, fps: 30, hasAlpha: false, alphaUnsupported: false };
const size = (o) => Math.round(5000 + 2 * o.width * Math.round((1080 * o.width) / 1920 / 2) * 2 * o.fps
  * (o.end - o.start) * (o.format === 'gif' ? Math.log2(o.colors) / 8 : 1));

const shapeValues = (page) => page.evaluate(() => ['crop-preset', 'rotate-select', 'flip-select', 'speed-select',
  'playback-select', 'repeat-select', 'pause-select'].map((id) => document.getElementById(id).value));
const SHAPE_DEFAULTS = ['original', '0', 'none', '1', 'forward', '0', '0'];

// Answers every estimate with the model until the fit's line shows.
async function runFit(page) {
  await page.click('#fit-button');
  const answered = new Set();
  for (let round = 0; round < 2000 && await isHidden(page, '#fit-status'); round++) {
    const pending = (await calls(page, 'estimate_output_size')).filter((c) => !answered.has(c.index));
    for (const call of pending) {
      answered.add(call.index);
      await settle(page, call.index, { result: size(call.args.options) });
    }
    await sleep(10);
  }
}

const lastSave = (page) => page.evaluate(() => window.__zafroFake.saved);

test('a new video starts with its own crop, speed, order, repetitions, pause and width; preferences stay, said in one line', async () => {
  const { page, errors } = await suite.open();
  await dropVideo(page, '/v/first.webm', HD);
  assert.equal(await isHidden(page, '#kept-settings'), true, 'nothing differs from the defaults yet');
  for (const [id, value] of [['crop-preset', '1:1'], ['rotate-select', '90'], ['flip-select', 'vertical'],
    ['speed-select', '1.5'], ['playback-select', 'bounce'], ['repeat-select', '1'], ['pause-select', '0.5'],
    ['size-limit-select', '5'], ['dither-select', 'bayer']]) {
    await page.selectOption(`#${id}`, value);
  }
  await setControl(page, '#fps-range', 12);
  await page.click('#tab-apng');
  await runFit(page);
  const fittedWidth = await page.$eval('#width-select', (e) => e.value);
  assert.notEqual(fittedWidth, '480', 'the fit chose another width');
  // A later save keeps the user's own width, not the one the fit chose for this clip.
  await setControl(page, '#colors-range', 128);
  await page.waitForFunction(() => window.__zafroFake.saved?.controls['colors-range'] === '128');
  const saved = await lastSave(page);
  assert.equal(saved.controls['width-select'], '480');
  assert.equal(saved.controls['fps-range'], '12');
  assert.equal('repeat-select' in saved.controls, false);

  await page.click('#back-button');
  await dropVideo(page, '/v/second.webm', HD);
  assert.deepEqual(await shapeValues(page), SHAPE_DEFAULTS);
  assert.deepEqual(await page.evaluate(() => ['width-select', 'fps-range', 'dither-select', 'size-limit-select',
    'colors-range'].map((id) => document.getElementById(id).value)), ['480', '12', 'bayer', '5', '128']);
  assert.equal(await text(page, '#output-dims'), 'APNG de 480 × 270 px, 48 images');
  assert.equal(await text(page, '#kept-settings-text'),
    'Réglages conservés : APNG, 12 i/s, 128 couleurs, tramage Bayer, limite 5 Mo.');

  // The way back: every preference at its default, the line gone, the defaults saved.
  await page.click('#kept-settings-reset');
  assert.equal(await isHidden(page, '#kept-settings'), true);
  assert.deepEqual(await page.evaluate(() => [document.querySelector('[aria-selected="true"]').dataset.format,
    ...['width-select', 'fps-range', 'dither-select', 'size-limit-select', 'colors-range']
      .map((id) => document.getElementById(id).value)]), ['gif', '480', '15', 'sierra2_4a', 'none', '256']);
  assert.equal(await text(page, '#output-dims'), 'GIF de 480 × 270 px, 60 images');
  await page.waitForFunction(() => window.__zafroFake.saved?.format === 'gif'
    && window.__zafroFake.saved.controls['fps-range'] === '15');
  assert.deepEqual(errors, []);
});

test('after a restart the first video says which stored settings it uses', async () => {
  const rows = [
    ['defaults stored', { version: 1, format: 'gif', controls: { 'fps-range': '15' }, folders: {} }, null],
    ['a custom width and limit', {
      version: 1, format: 'gif',
      controls: { 'width-select': 'custom', 'custom-width-input': '202', 'size-limit-select': 'custom',
        'custom-limit-input': '2.5', 'repeat-select': '1' },
      folders: {},
    }, 'Réglages conservés : 202 px, limite 2,5 Mo.'],
    ['the original size and a format', { version: 1, format: 'apng', controls: { 'width-select': 'source',
      'apng-compression-select': 'compact' }, folders: {} }, "Réglages conservés : APNG, taille d'origine, compression compacte."],
  ];
  for (const [label, stored, line] of rows) {
    const { page, errors } = await suite.open({ preferences: stored });
    await dropVideo(page, '/v/clip.webm', HD);
    assert.equal(await isHidden(page, '#kept-settings'), line === null, label);
    if (line) assert.equal(await text(page, '#kept-settings-text'), line, label);
    // Repetitions stored by an older version are not taken.
    assert.equal(await page.$eval('#repeat-select', (e) => e.value), '0', label);
    assert.deepEqual(errors, [], label);
  }
});
