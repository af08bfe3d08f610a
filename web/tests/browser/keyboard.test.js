import { test } from 'node:test';
import assert from 'node:assert/strict';
import { browserSuite, calls, dropVideo, isHidden, setAnswer, settle, sleep, waitForCalls } from './harness.js';

const suite = browserSuite();

const focused = (page) => page.evaluate(() => document.activeElement?.id || document.activeElement?.tagName);

// Presses Tab until the control with this id has the focus, as a keyboard user would reach it.
async function tabTo(page, id) {
  for (let i = 0; i < 60; i++) {
    if ((await focused(page)) === id) return;
    await page.keyboard.press('Tab');
  }
  assert.fail(`Tab never reached #${id}`);
}

// The whole round from the keyboard alone: Enter on the focused control, the dialogs answered by the fake.
async function exportFromKeyboard(page, output) {
  const dialogs = (await calls(page, 'dialog_save')).length;
  const exports = (await calls(page, 'export_animation')).length;
  await tabTo(page, 'export-button');
  await page.keyboard.press('Enter');
  const [dialog] = (await waitForCalls(page, 'dialog_save', dialogs + 1)).slice(dialogs);
  await settle(page, dialog.index, { result: output });
  return (await waitForCalls(page, 'export_animation', exports + 1)).at(-1);
}

test('each screen comes up with its main control focused; Enter works from there', async () => {
  const { page, errors } = await suite.open();
  assert.equal(await focused(page), 'drop-zone', 'at start-up');
  await setAnswer(page, 'probe_video', { result: { duration: 4, width: 320, height: 180, fps: 25, hasAlpha: false } });
  await page.keyboard.press('Enter');
  const [open] = await waitForCalls(page, 'dialog_open', 1);
  await settle(page, open.index, { result: suite.fixtures.clip });
  await page.waitForSelector('#edit-view:not([hidden])');
  assert.equal(await focused(page), 'export-button', 'in the editor');

  const done = await exportFromKeyboard(page, '/tmp/out.gif');
  assert.equal(await focused(page), 'cancel-button', 'during the export');
  await settle(page, done.index, { result: 1000 });
  await page.waitForSelector('#done-block:not([hidden])');
  assert.equal(await focused(page), 'reveal-button', 'on the result');

  await page.keyboard.press('Tab');
  assert.equal(await focused(page), 'copy-button');
  await page.keyboard.press('Tab');
  assert.equal(await focused(page), 'edit-again-button');
  await page.keyboard.press('Enter');
  await page.waitForSelector('#edit-view:not([hidden])');
  assert.equal(await focused(page), 'export-button', 'back in the editor');

  const failed = await exportFromKeyboard(page, '/tmp/out.gif');
  await settle(page, failed.index, { error: 'La conversion a échoué.' });
  await page.waitForSelector('#result-error:not([hidden])');
  assert.equal(await focused(page), 'edit-again-button', 'on a failure, where reveal is hidden');
  assert.deepEqual(errors, []);
});

test('after "Nouvelle vidéo" from the keyboard, Enter on the drop zone opens the dialog again', async () => {
  const { page } = await suite.open();
  await dropVideo(page, suite.fixtures.clip);
  const call = await exportFromKeyboard(page, '/tmp/out.gif');
  await settle(page, call.index, { result: 1000 });
  await page.waitForSelector('#done-block:not([hidden])');
  await tabTo(page, 'new-button');
  await page.keyboard.press('Enter');
  await page.waitForSelector('#drop-view:not([hidden])');
  assert.equal(await focused(page), 'drop-zone');
  await page.keyboard.press('Enter');
  await waitForCalls(page, 'dialog_open', 1);
  // And Tab from the page's start still reaches it.
  await page.evaluate(() => document.activeElement.blur());
  await tabTo(page, 'drop-zone');
});

test('a probe that fails after a keyboard pick leaves the focus on the drop zone', async () => {
  const { page } = await suite.open();
  await setAnswer(page, 'probe_video', { error: 'Format vidéo non reconnu ou non pris en charge.' });
  await page.keyboard.press('Enter');
  const [open] = await waitForCalls(page, 'dialog_open', 1);
  await settle(page, open.index, { result: '/v/broken.mp4' });
  await page.waitForSelector('#drop-error:not([hidden])');
  assert.equal(await focused(page), 'drop-zone');
  await page.keyboard.press('Enter');
  await waitForCalls(page, 'dialog_open', 2);
});

test('Escape during an export cancels it, as the button does; elsewhere it cancels nothing', async () => {
  const { page } = await suite.open();
  await dropVideo(page, suite.fixtures.clip);
  await page.keyboard.press('Escape');
  await sleep(50);
  assert.equal((await calls(page, 'cancel_conversion')).length, 0, 'no export runs in the editor');

  const call = await exportFromKeyboard(page, '/tmp/out.gif');
  // Wherever the focus is: clicked away from the button, the key still stops the export.
  await page.evaluate(() => document.activeElement.blur());
  await page.keyboard.press('Escape');
  const [cancel] = await waitForCalls(page, 'cancel_conversion', 1);
  assert.deepEqual(cancel.args, {});
  assert.equal(await isHidden(page, '#result-view'), false, 'the screen changes only when the export ends');
  await settle(page, call.index, { error: 'cancelled' });
  await page.waitForSelector('#edit-view:not([hidden])');
  assert.equal(await focused(page), 'export-button');

  const second = await exportFromKeyboard(page, '/tmp/out.gif');
  await settle(page, second.index, { result: 1000 });
  await page.waitForSelector('#done-block:not([hidden])');
  await page.keyboard.press('Escape');
  await sleep(50);
  assert.equal((await calls(page, 'cancel_conversion')).length, 1, 'nothing to cancel on the result');
});

test('Tab goes round each screen\'s controls with no invisible stop between the last and the first', async () => {
  const { page, errors } = await suite.open();
  const focused = () => page.evaluate(() => document.activeElement?.id || document.activeElement?.tagName);
  // The drop screen: its one control, again and again, from the first Tab on.
  for (let i = 0; i < 3; i += 1) {
    await page.keyboard.press('Tab');
    assert.equal(await focused(), 'drop-zone', `Tab ${i + 1} on the drop screen`);
  }
  await dropVideo(page, suite.fixtures.clip);
  await page.focus('#export-button');
  await page.keyboard.press('Tab');
  assert.equal(await focused(), 'back-button', 'after "Créer", "Autre vidéo"');
  await page.keyboard.press('Shift+Tab');
  assert.equal(await focused(), 'export-button', 'and back');
  assert.deepEqual(errors, []);
});

test('the shortcuts list closes on Escape wherever the focus is and on a click outside; letters need the video focused', async () => {
  const { page, errors } = await suite.open();
  await dropVideo(page, suite.fixtures.clip);
  await page.click('#shortcuts-button');
  assert.equal(await isHidden(page, '#shortcuts-panel'), false);
  await page.focus('#fps-range');
  await page.keyboard.press('Escape');
  assert.equal(await isHidden(page, '#shortcuts-panel'), true, 'Escape with the focus elsewhere');
  assert.equal(await isHidden(page, '#edit-view'), false, 'and nothing else happened');

  await page.click('#shortcuts-button');
  await page.mouse.click(5, 400);
  assert.equal(await isHidden(page, '#shortcuts-panel'), true, 'a click outside');
  assert.equal(await page.$eval('#shortcuts-button', (e) => e.getAttribute('aria-expanded')), 'false');

  // "o" typed with nothing focused (a click on the page's background) marks nothing.
  const end = () => page.$eval('#end-range', (e) => e.value);
  const before = await end();
  await page.evaluate(() => document.activeElement.blur());
  await page.keyboard.press('o');
  assert.equal(await end(), before);
  await page.focus('.stage');
  await page.keyboard.press('ArrowRight');
  await page.keyboard.press('o');
  assert.notEqual(await end(), before, 'with the video focused it marks');
  assert.deepEqual(errors, []);
});
