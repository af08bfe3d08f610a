import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  browserSuite, calls, dropVideo, isHidden, settle, text, waitForCalls,
} from './harness.js';

const suite = browserSuite();

// Through the editor to a result: the save dialog answers `output`, the export `outcome`.
async function exportTo(page, output, outcome) {
  const dialogs = (await calls(page, 'dialog_save')).length;
  const exports = (await calls(page, 'export_animation')).length;
  await page.click('#export-button');
  const dialog = (await waitForCalls(page, 'dialog_save', dialogs + 1)).at(-1);
  await settle(page, dialog.index, { result: output });
  const run = (await waitForCalls(page, 'export_animation', exports + 1)).at(-1);
  await settle(page, run.index, outcome);
  await page.waitForSelector('#done-block:not([hidden])');
}

test('"Copier" hands the written file to the clipboard and says so; a failed export offers no copy', async () => {
  const { page, errors } = await suite.open();
  await dropVideo(page, suite.fixtures.clip);
  const output = suite.fixtures.gif;
  await exportTo(page, output, { result: 12345 });
  assert.equal(await isHidden(page, '#copy-button'), false);
  assert.equal(await text(page, '#copy-button'), 'Copier');
  await page.click('#copy-button');
  const [copy] = await waitForCalls(page, 'copy_file_to_clipboard', 1);
  assert.deepEqual(copy.args, { path: output });
  await settle(page, copy.index, { result: null });
  await page.waitForSelector('#copy-status:not([hidden])');
  assert.equal(await text(page, '#copy-status'), 'Copié — à coller dans un dossier, un message ou un document');

  await page.click('#copy-button');
  const copies = await waitForCalls(page, 'copy_file_to_clipboard', 2);
  assert.equal(await isHidden(page, '#copy-status'), true, 'the old message goes while the copy runs');
  await settle(page, copies[1].index, { error: 'Le presse-papiers est indisponible.' });
  await page.waitForSelector('#copy-status:not([hidden])');
  assert.equal(await text(page, '#copy-status'), 'Impossible de copier le fichier.');
  assert.equal(await page.$eval('#copy-status', (e) => e.className), 'copy-status is-error');

  await page.click('#edit-again-button');
  await exportTo(page, '/tmp/ailleurs/raté.gif', { error: 'La conversion a échoué.\nx' });
  assert.equal(await isHidden(page, '#copy-button'), true);
  assert.equal(await isHidden(page, '#copy-status'), true);
  assert.deepEqual(errors, []);
});

test('dragging the result\'s picture carries the file: its URI, its path, and the download form', async () => {
  const { page } = await suite.open();
  await dropVideo(page, suite.fixtures.clip);
  await exportTo(page, suite.fixtures.gif, { result: 12345 });
  await page.waitForFunction(() => document.getElementById('gif-preview').naturalWidth > 0);
  const carried = await page.evaluate(() => {
    const image = document.getElementById('gif-preview');
    const data = new DataTransfer();
    const event = new DragEvent('dragstart', { dataTransfer: data, bubbles: true, cancelable: true });
    image.dispatchEvent(event);
    return {
      draggable: image.draggable,
      cancelled: event.defaultPrevented,
      uris: data.getData('text/uri-list'),
      text: data.getData('text/plain'),
      download: data.getData('DownloadURL'),
      src: image.src,
    };
  });
  assert.equal(carried.draggable, true);
  assert.equal(carried.cancelled, false);
  // (effectAllowed stays "none" on a DataTransfer made by a script, outside a real drag.)
  const path = suite.fixtures.gif;
  assert.equal(carried.uris, `file://${path.split('/').map(encodeURIComponent).join('/')}`);
  assert.equal(carried.text, path);
  assert.equal(carried.download, `image/gif:result.gif:${carried.src}`);

  // After a failed export there is no file to drag.
  await page.click('#edit-again-button');
  await exportTo(page, '/tmp/raté.gif', { error: 'La conversion a échoué.' });
  const refused = await page.evaluate(() => {
    const event = new DragEvent('dragstart', { dataTransfer: new DataTransfer(), bubbles: true, cancelable: true });
    document.getElementById('gif-preview').dispatchEvent(event);
    return event.defaultPrevented;
  });
  assert.equal(refused, true);
});

test('where the shell runs the file drag, the picture\'s drag is handed to it and the web view\'s is cancelled', async () => {
  const { page, errors } = await suite.open({ platform: 'windows', dragsFiles: true });
  await dropVideo(page, suite.fixtures.clip);
  const output = suite.fixtures.gif;
  await exportTo(page, output, { result: 12345 });
  await page.waitForFunction(() => document.getElementById('gif-preview').naturalWidth > 0);
  const startDrag = () => page.evaluate(() => {
    const data = new DataTransfer();
    const event = new DragEvent('dragstart', { dataTransfer: data, bubbles: true, cancelable: true });
    document.getElementById('gif-preview').dispatchEvent(event);
    return { cancelled: event.defaultPrevented, types: [...data.types] };
  });
  const first = await startDrag();
  assert.deepEqual(first, { cancelled: true, types: [] }, 'nothing is handed to the web view\'s drag');
  const [drag] = await waitForCalls(page, 'drag_file_out', 1);
  assert.deepEqual(drag.args, { path: output });
  // A second drag while the shell's runs asks nothing more.
  assert.equal((await startDrag()).cancelled, true);
  await page.waitForTimeout(100);
  assert.equal((await calls(page, 'drag_file_out')).length, 1);
  await settle(page, drag.index, { result: null });
  assert.equal(await isHidden(page, '#copy-status'), true, 'a drag that ended says nothing');

  // The next drag asks again; a refused one says so.
  await startDrag();
  const drags = await waitForCalls(page, 'drag_file_out', 2);
  await settle(page, drags[1].index, { error: 'Fichier introuvable : ' + output });
  await page.waitForSelector('#copy-status:not([hidden])');
  assert.equal(await text(page, '#copy-status'), 'Impossible de glisser le fichier.');
  assert.equal(await page.$eval('#copy-status', (e) => e.className), 'copy-status is-error');

  // No file, no drag at all.
  await page.click('#edit-again-button');
  await exportTo(page, 'C:\\Temp\\raté.gif', { error: 'La conversion a échoué.' });
  assert.equal((await startDrag()).cancelled, true);
  await page.waitForTimeout(100);
  assert.equal((await calls(page, 'drag_file_out')).length, 2);
  assert.deepEqual(errors, []);
});

test('on Windows without the shell\'s file drag, the web view\'s own drag still carries the file', async () => {
  const { page } = await suite.open({ platform: 'windows' });
  await dropVideo(page, suite.fixtures.clip);
  await exportTo(page, suite.fixtures.gif, { result: 12345 });
  await page.waitForFunction(() => document.getElementById('gif-preview').naturalWidth > 0);
  const carried = await page.evaluate(() => {
    const data = new DataTransfer();
    const event = new DragEvent('dragstart', { dataTransfer: data, bubbles: true, cancelable: true });
    document.getElementById('gif-preview').dispatchEvent(event);
    return { cancelled: event.defaultPrevented, text: data.getData('text/plain') };
  });
  assert.deepEqual(carried, { cancelled: false, text: suite.fixtures.gif });
  assert.equal((await calls(page, 'drag_file_out')).length, 0);
});
