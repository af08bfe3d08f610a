import { test } from 'node:test';
import assert from 'node:assert/strict';
import { browserSuite, calls, dropVideo, setAnswer, setControl, settle, sleep, waitForCalls } from './harness.js';

const suite = browserSuite();

const values = (page) => page.evaluate(() => ({
  format: document.querySelector('[role="tab"][aria-selected="true"]').dataset.format,
  width: document.getElementById('width-select').value,
  customWidthShown: !document.getElementById('custom-width-row').hidden,
  customWidth: document.getElementById('custom-width-input').value,
  fps: document.getElementById('fps-range').value,
  fpsText: document.getElementById('fps-value').textContent,
  repeat: document.getElementById('repeat-select').value,
  colors: document.getElementById('colors-range').value,
  quality: document.getElementById('quality-range').value,
  dither: document.getElementById('dither-select').value,
  apngColors: document.getElementById('apng-colors-select').value,
  compression: document.getElementById('apng-compression-select').value,
  limit: document.getElementById('size-limit-select').value,
  customLimitShown: !document.getElementById('custom-limit-row').hidden,
  customLimit: document.getElementById('custom-limit-input').value,
  apngPanelShown: !document.getElementById('apng-panel').hidden,
}));

const DEFAULTS = {
  format: 'gif', width: '480', customWidthShown: false, customWidth: '600', fps: '15', fpsText: '15', repeat: '0',
  colors: '256', quality: '90', dither: 'auto', apngColors: 'full', compression: 'fast', limit: 'none',
  customLimitShown: false, customLimit: '10', apngPanelShown: false,
};

const STORED = {
  version: 1,
  format: 'apng',
  controls: {
    'width-select': 'custom', 'custom-width-input': '720', 'fps-range': '12', 'repeat-select': '-1',
    'colors-range': '64', 'quality-range': '70', 'dither-select': 'bayer', 'apng-colors-select': 'palette',
    'apng-compression-select': 'compact', 'size-limit-select': 'custom', 'custom-limit-input': '2.5',
  },
  folders: { open: '/home/u/Vidéos', save: '/home/u/Images « été »' },
};

test('the stored settings are in the controls at start, and the dialogs start in the stored folders', async () => {
  const { page, errors } = await suite.open({ preferences: STORED });
  assert.deepEqual(await values(page), {
    format: 'apng', width: 'custom', customWidthShown: true, customWidth: '720', fps: '12', fpsText: '12',
    repeat: '-1', colors: '64', quality: '70', dither: 'bayer', apngColors: 'palette', compression: 'compact', limit: 'custom',
    customLimitShown: true, customLimit: '2.5', apngPanelShown: true,
  });
  // Applying them saved nothing new and moved no focus into the hidden editor.
  await sleep(600);
  assert.equal((await calls(page, 'preferences_save')).length, 0);
  assert.equal(await page.evaluate(() => document.activeElement === document.body
    || document.getElementById('drop-view').contains(document.activeElement)), true);

  await page.click('#drop-zone');
  const [open] = await waitForCalls(page, 'dialog_open', 1);
  assert.equal(open.args.folder, '/home/u/Vidéos');
  await settle(page, open.index, { result: null });

  await dropVideo(page, '/v/clip.webm');
  await page.click('#export-button');
  const [save] = await waitForCalls(page, 'dialog_save', 1);
  assert.equal(save.args.defaultPath, '/home/u/Images « été »/clip.png');
  await settle(page, save.index, { result: null });
  assert.deepEqual(errors, []);
});

test('a stored value that is unknown, out of the choices or of the wrong type is left at the default', async () => {
  const rows = [
    ['another version', { ...STORED, version: 2 }, DEFAULTS],
    ['no version', { format: 'apng', controls: STORED.controls }, DEFAULTS],
    ['not an object', 'apng', DEFAULTS],
    ['bad values', {
      version: 1,
      format: 'webp',
      controls: {
        'width-select': '12345', 'fps-range': 'beaucoup', 'repeat-select': '7', 'dither-select': 7,
        'colors-range': '', 'quality-range': 'net', 'size-limit-select': '25', 'custom-limit-input': 'x'.repeat(500),
      },
      folders: { open: 'relatif/dossier', save: 42 },
    }, { ...DEFAULTS, limit: '25' }],
  ];
  for (const [label, stored, expected] of rows) {
    const { page, errors } = await suite.open({ preferences: stored });
    assert.deepEqual(await values(page), expected, label);
    await page.click('#drop-zone');
    const [open] = await waitForCalls(page, 'dialog_open', 1);
    assert.equal('folder' in open.args, false, label);
    assert.deepEqual(errors, [], label);
  }
});

test('changes are saved once they settle, and each dialog notes its folder', async () => {
  const { page } = await suite.open();
  await dropVideo(page, '/v/clip.webm');
  for (const fps of [10, 11, 12, 13]) await setControl(page, '#fps-range', fps);
  await page.selectOption('#dither-select', 'none');
  await page.click('#tab-apng');
  await sleep(150);
  assert.equal((await calls(page, 'preferences_save')).length, 0, 'saved while the user was still changing');
  await page.waitForFunction(() => window.__zafroFake.saved !== undefined);
  const saves = await calls(page, 'preferences_save');
  assert.equal(saves.length, 1);
  const saved = saves[0].args.preferences;
  assert.equal(saved.version, 1);
  assert.equal(saved.format, 'apng');
  assert.equal(saved.controls['fps-range'], '13');
  assert.equal(saved.controls['dither-select'], 'none');
  assert.equal(saved.controls['repeat-select'], '0');
  assert.deepEqual(saved.folders, {});

  await page.click('#export-button');
  const [save] = await waitForCalls(page, 'dialog_save', 1);
  assert.equal(save.args.defaultPath, '/v/clip.png', 'no folder yet: beside the video');
  await settle(page, save.index, { result: 'C:\\Users\\u\\Images\\sortie.png' });
  await waitForCalls(page, 'preferences_save', 2);
  const [, afterSave] = await calls(page, 'preferences_save');
  assert.deepEqual(afterSave.args.preferences.folders, { save: 'C:\\Users\\u\\Images' });
});

test('a shell that stores nothing and cannot save leaves the page working on its defaults', async () => {
  const { page, errors } = await suite.open({ preferences: null });
  await setAnswer(page, 'preferences_save', { error: 'Réglages non enregistrés : No space left on device.' });
  assert.deepEqual(await values(page), DEFAULTS);
  await dropVideo(page, '/v/clip.webm');
  await setControl(page, '#fps-range', 9);
  await waitForCalls(page, 'preferences_save', 1);
  await sleep(100);
  assert.equal((await values(page)).fps, '9');
  assert.deepEqual(errors, []);
});
