import { test } from 'node:test';
import assert from 'node:assert/strict';
import { copyFileSync } from 'node:fs';
import { join } from 'node:path';
import {
  browserSuite, calls, dropVideo, emit, isHidden, setAnswer, setControl, settle, sleep,
  text, waitForCalls,
} from './harness.js';

const suite = browserSuite();

async function editor() {
  const handle = await suite.open();
  await dropVideo(handle.page, suite.fixtures.clip);
  return handle;
}

// Clicks the export button, answers the save dialog and returns the new pending export call.
async function exportTo(page, output) {
  const dialogCount = (await calls(page, 'dialog_save')).length;
  const exportCount = (await calls(page, 'export_animation')).length;
  await page.click('#export-button');
  const dialogs = await waitForCalls(page, 'dialog_save', dialogCount + 1);
  await settle(page, dialogs.at(-1).index, { result: output });
  const exports = await waitForCalls(page, 'export_animation', exportCount + 1);
  return { dialog: dialogs.at(-1), call: exports.at(-1) };
}

test('export -> progress -> done shows the written image with its name and size', async () => {
  const { page, errors } = await editor();
  await page.selectOption('#width-select', 'source');
  const { dialog, call } = await exportTo(page, suite.fixtures.gif);
  assert.deepEqual(dialog.args, {
    defaultPath: suite.fixtures.clip.replace(/\.webm$/, '.gif'),
    filters: [{ name: 'GIF animé', extensions: ['gif'] }],
  });
  assert.equal(await isHidden(page, '#result-view'), false);
  assert.equal(await isHidden(page, '#edit-view'), true);
  assert.equal(await text(page, '#progress-title'), 'Création du GIF…');
  assert.equal(await text(page, '#progress-percent'), 'Analyse des couleurs…');
  assert.equal(await isHidden(page, '#progress-block'), false);
  assert.equal(await isHidden(page, '#done-block'), true);
  assert.equal(call.args.options.output, suite.fixtures.gif);
  assert.equal(call.args.options.width, 320);
  assert.equal(call.args.options.input, suite.fixtures.clip);

  await emit(page, 'export-progress', { ratio: 0.456 });
  assert.equal(await text(page, '#progress-percent'), '46 %');
  assert.equal(await page.$eval('#progress-bar', (e) => e.style.width), '46%');
  await sleep(300);
  const share = await page.evaluate(() => document.getElementById('progress-bar').getBoundingClientRect().width
    / document.querySelector('.progress').getBoundingClientRect().width);
  assert.ok(Math.abs(share - 0.46) < 0.01, `bar at ${share}`);

  const before = Date.now();
  await settle(page, call.index, { result: 123456 });
  await page.waitForSelector('#done-block:not([hidden])');
  assert.equal(await isHidden(page, '#progress-block'), true);
  assert.equal(await isHidden(page, '#reveal-button'), false);
  assert.equal(await isHidden(page, '#result-error'), true);
  assert.equal(await text(page, '#gif-info'), 'result.gif — 320 × 180 px · 60 images · 4,0 s · 121 Ko');
  const src = await page.$eval('#gif-preview', (e) => e.getAttribute('src'));
  const [url, stamp] = src.split('?t=');
  assert.equal(url, `${suite.server.origin}/files/${encodeURIComponent(suite.fixtures.gif)}`);
  assert.ok(Number(stamp) >= before - 1000 && Number(stamp) <= Date.now() + 1000, stamp);
  await page.waitForFunction(() => document.getElementById('gif-preview').naturalWidth === 160);

  await page.click('#reveal-button');
  const [revealed] = await waitForCalls(page, 'reveal', 1);
  assert.deepEqual(revealed.args, { path: suite.fixtures.gif });

  // Drops are ignored on the result screen.
  await emit(page, 'drag-drop', { type: 'drop', paths: ['/v/other.mp4'], position: { x: 1, y: 1 } });
  await sleep(50);
  assert.equal((await calls(page, 'probe_video')).length, 1);
  assert.equal(await isHidden(page, '#result-view'), false);

  // A second export to the same path gets a URL of its own.
  await page.click('#edit-again-button');
  assert.equal(await isHidden(page, '#edit-view'), false);
  await sleep(5);
  const second = await exportTo(page, suite.fixtures.gif);
  // The last result's image is let go by the time the shell hears of the export.
  assert.equal(await page.$eval('#gif-preview', (e) => e.hasAttribute('src')), false);
  await settle(page, second.call.index, { result: 2048 });
  await page.waitForSelector('#done-block:not([hidden])');
  assert.notEqual(await page.$eval('#gif-preview', (e) => e.getAttribute('src')), src);

  await page.click('#new-button');
  assert.equal(await isHidden(page, '#drop-view'), false);
  assert.equal(await page.$eval('#video', (v) => v.hasAttribute('src')), false);
  assert.deepEqual(errors, []);
});

// A Linux name that is not UTF-8 reaches the page with its Latin-1 "é" as U+10FFE9: shown readably, every
// request sends the exact text back.
test('a name that is not UTF-8 shows readably and goes back exactly as it came', async () => {
  const { page, errors } = await suite.open();
  const input = join(suite.fixtures.dir, 'caf\u{10FFE9}.webm');
  const output = join(suite.fixtures.dir, 'caf\u{10FFE9}.gif');
  copyFileSync(suite.fixtures.clip, input);
  copyFileSync(suite.fixtures.gif, output);
  await dropVideo(page, input);
  const [probe] = await calls(page, 'probe_video');
  assert.deepEqual(probe.args, { path: input });
  assert.equal(await text(page, '#file-name'), 'caf\uFFFD.webm');
  assert.equal(await page.$eval('#file-name', (e) => e.title), 'caf\uFFFD.webm');
  await page.waitForFunction(() => document.getElementById('video').readyState >= 2, null, { timeout: 10000 });

  const { dialog, call } = await exportTo(page, output);
  assert.equal(dialog.args.defaultPath, output);
  assert.equal(call.args.options.input, input);
  assert.equal(call.args.options.output, output);
  await settle(page, call.index, { result: 123456 });
  await page.waitForSelector('#done-block:not([hidden])');
  assert.equal(await text(page, '#gif-info'), 'caf\uFFFD.gif — 320 × 180 px · 60 images · 4,0 s · 121 Ko');
  await page.click('#reveal-button');
  const [revealed] = await waitForCalls(page, 'reveal', 1);
  assert.deepEqual(revealed.args, { path: output });
  assert.deepEqual(errors, []);
});

test('APNG: dialog filter, default name and title', async () => {
  const { page } = await editor();
  await page.click('#tab-apng');
  await page.click('#export-button');
  const [dialog] = await waitForCalls(page, 'dialog_save', 1);
  assert.deepEqual(dialog.args, {
    defaultPath: suite.fixtures.clip.replace(/\.webm$/, '.png'),
    filters: [{ name: 'APNG animé', extensions: ['png', 'apng'] }],
  });
  // Dismissed: nothing changes.
  await settle(page, dialog.index, { result: null });
  await sleep(50);
  assert.equal(await isHidden(page, '#edit-view'), false);
  assert.equal((await calls(page, 'export_animation')).length, 0);
  const { call } = await exportTo(page, '/tmp/out.png');
  assert.equal(await text(page, '#progress-title'), "Création de l'APNG…");
  assert.equal(call.args.options.format, 'apng');
});

test('cancel returns to the editor unchanged; the next export starts again without a figure', async () => {
  const { page } = await editor();
  await setControl(page, '#start-input', 1, 'change');
  await setControl(page, '#colors-range', 32);
  await page.waitForSelector('#frame-preview:not([hidden]), #render-toggle[aria-pressed="true"]');
  const snapshot = () => page.evaluate(() => ({
    start: document.getElementById('start-range').value,
    end: document.getElementById('end-range').value,
    colors: document.getElementById('colors-range').value,
    toggle: document.getElementById('render-toggle').getAttribute('aria-pressed'),
    name: document.getElementById('file-name').textContent,
    src: document.getElementById('video').getAttribute('src'),
  }));
  const editorBefore = await snapshot();
  const { call } = await exportTo(page, '/tmp/out.gif');
  await emit(page, 'export-progress', { ratio: 0.3 });
  await emit(page, 'drag-drop', { type: 'drop', paths: ['/v/other.mp4'], position: { x: 1, y: 1 } });
  await page.click('#cancel-button');
  const [cancel] = await waitForCalls(page, 'cancel_conversion', 1);
  assert.deepEqual(cancel.args, {});
  assert.equal(await isHidden(page, '#result-view'), false, 'the screen changes only when the export ends');
  await settle(page, cancel.index, { error: 'kill failed' });
  await settle(page, call.index, { error: 'cancelled' });
  await page.waitForSelector('#edit-view:not([hidden])');
  assert.deepEqual(await snapshot(), editorBefore);
  assert.equal((await calls(page, 'probe_video')).length, 1, 'the drop during the export was ignored');
  assert.equal(await text(page, '#result-error'), '');

  await exportTo(page, '/tmp/out.gif');
  assert.equal(await text(page, '#progress-percent'), 'Analyse des couleurs…');
  assert.equal(await page.$eval('#progress-bar', (e) => e.style.width), '0%');
});

test('a failed export shows its message and hides reveal; a later success shows it again', async () => {
  const { page } = await editor();
  const failure = 'La conversion a échoué.\n[gif @ 0x1] première ligne\nseconde ligne';
  const first = await exportTo(page, '/tmp/out.gif');
  await settle(page, first.call.index, { error: failure });
  await page.waitForSelector('#result-error:not([hidden])');
  assert.equal(await text(page, '#result-error'), 'La conversion a échoué.');
  assert.equal(await text(page, '#result-details-text'), '[gif @ 0x1] première ligne\nseconde ligne');
  assert.equal(await isHidden(page, '#progress-block'), true);
  assert.equal(await isHidden(page, '#done-block'), false);
  assert.equal(await isHidden(page, '#reveal-button'), true);
  assert.equal(await page.$eval('#gif-preview', (e) => e.hasAttribute('src')), false);
  assert.equal(await page.$eval('#gif-preview', (e) => getComputedStyle(e).display), 'none');
  assert.equal(await text(page, '#gif-info'), '');

  await page.click('#edit-again-button');
  const second = await exportTo(page, suite.fixtures.gif);
  assert.equal(await isHidden(page, '#result-error'), true);
  await settle(page, second.call.index, { result: 5000000 });
  await page.waitForSelector('#reveal-button:not([hidden])');
  assert.equal(await text(page, '#gif-info'), 'result.gif — 320 × 180 px · 60 images · 4,0 s · 4,8 Mo');
});

test('a second click while the save dialog is open starts no second export', async () => {
  const { page } = await editor();
  await page.click('#export-button');
  await page.click('#export-button');
  await sleep(50);
  const dialogs = await calls(page, 'dialog_save');
  assert.equal(dialogs.length, 1);
  await settle(page, dialogs[0].index, { result: '/tmp/a.gif' });
  await waitForCalls(page, 'export_animation', 1);
});

test('a probe that ends while an export runs does not leave the result screen', async () => {
  const { page } = await editor();
  await setAnswer(page, 'probe_video', undefined);
  await emit(page, 'drag-drop', { type: 'drop', paths: ['/v/second.mp4'], position: { x: 1, y: 1 } });
  const probes = await waitForCalls(page, 'probe_video', 2);
  const { call } = await exportTo(page, '/tmp/out.gif');
  await settle(page, probes[1].index, { result: { duration: 9, width: 640, height: 360, fps: 30, hasAlpha: false, alphaUnsupported: false } });
  await sleep(50);
  assert.equal(await isHidden(page, '#result-view'), false);
  assert.equal(await text(page, '#file-name'), 'clip.webm');
  await settle(page, call.index, { result: 10 });
  await page.waitForSelector('#done-block:not([hidden])');
});

test('a failure reads as one French line and a hint; FFmpeg\'s lines wait verbatim behind "Détails"', async () => {
  const { page } = await editor();
  const folder = '/home/u/Vidéos/lecture seule';
  const tail = [
    `Input #0, matroska,webm, from '${suite.fixtures.clip}':`,
    '  Duration: 00:00:04.00, start: 0.000000, bitrate: 202 kb/s',
    '    Stream #0:0: Video: vp9 (Profile 0), yuv420p(tv), 320x180, 25 fps',
    `${folder}/clip.gif: Operation not permitted`,
  ];
  const { call } = await exportTo(page, `${folder}/clip.gif`);
  await settle(page, call.index, { error: ['La conversion a échoué.', ...tail].join('\n') });
  await page.waitForSelector('#result-error:not([hidden])');
  assert.equal(await text(page, '#result-error'),
    "La conversion a échoué.\nImpossible d'écrire dans ce dossier : choisissez un autre emplacement.");
  const details = await page.evaluate(() => {
    const d = document.getElementById('result-details');
    const pre = document.getElementById('result-details-text');
    const style = getComputedStyle(pre);
    return {
      shown: !d.hidden,
      open: d.open,
      summary: d.querySelector('summary').textContent,
      preShownClosed: pre.checkVisibility(),
      text: pre.textContent,
      font: style.fontFamily,
      align: style.textAlign,
      select: style.userSelect || style.webkitUserSelect,
      tag: `${d.tagName}>${pre.tagName}`,
    };
  });
  assert.deepEqual(
    { ...details, font: undefined },
    { shown: true, open: false, summary: 'Détails', preShownClosed: false, text: tail.join('\n'), font: undefined,
      align: 'left', select: 'text', tag: 'DETAILS>PRE' },
  );
  assert.match(details.font, /mono/i);
  await page.click('#result-details summary');
  assert.equal(await page.$eval('#result-details', (e) => e.open), true);
  const shown = await page.evaluate(() => {
    const pre = document.getElementById('result-details-text');
    const r = pre.getBoundingClientRect();
    const selection = getSelection();
    selection.selectAllChildren(pre);
    return { height: r.height, inView: r.bottom <= innerHeight, selected: selection.toString() };
  });
  assert.ok(shown.height > 0 && shown.inView, JSON.stringify(shown));
  assert.equal(shown.selected, tail.join('\n'), 'the lines can be selected and copied as they came');

  // The next attempt starts without the old details; a failure with no FFmpeg lines shows none.
  await page.click('#edit-again-button');
  const second = await exportTo(page, '/tmp/out.gif');
  assert.equal(await isHidden(page, '#result-details'), true);
  await settle(page, second.call.index, { error: 'La conversion a échoué.\n' });
  await page.waitForSelector('#result-error:not([hidden])');
  assert.equal(await text(page, '#result-error'), 'La conversion a échoué.');
  assert.equal(await isHidden(page, '#result-details'), true);
});

test('a missing source and a missing folder each get their sentence', async () => {
  const { page } = await editor();
  const rows = [
    [`${suite.fixtures.clip}: No such file or directory`, 'La vidéo est introuvable : elle a peut-être été déplacée, renommée ou supprimée.'],
    ['/gone/clip.gif: No such file or directory', "Le dossier d'enregistrement est introuvable : choisissez un autre emplacement."],
    ['Error closing file /tmp/out.gif: No space left on device', 'Le disque est plein : libérez de la place ou choisissez un autre emplacement.'],
  ];
  for (const [line, hint] of rows) {
    const output = line.startsWith('/gone') ? '/gone/clip.gif' : '/tmp/out.gif';
    const { call } = await exportTo(page, output);
    await settle(page, call.index, { error: `La conversion a échoué.\n${line}` });
    await page.waitForSelector('#result-error:not([hidden])');
    assert.equal(await text(page, '#result-error'), `La conversion a échoué.\n${hint}`, line);
    await page.click('#edit-again-button');
  }
});

test('a reveal that fails says so under the buttons', async () => {
  const { page } = await editor();
  const { call } = await exportTo(page, suite.fixtures.gif);
  await settle(page, call.index, { result: 2048 });
  await page.waitForSelector('#done-block:not([hidden])');
  assert.equal(await isHidden(page, '#reveal-error'), true);
  await setAnswer(page, 'reveal', { error: 'no file manager' });
  await page.click('#reveal-button');
  await page.waitForSelector('#reveal-error:not([hidden])');
  assert.equal(await text(page, '#reveal-error'), "Impossible d'ouvrir le gestionnaire de fichiers sur ce fichier.");
  const [buttons, line] = await page.evaluate(() => [document.querySelector('.actions').getBoundingClientRect().bottom,
    document.getElementById('reveal-error').getBoundingClientRect().top]);
  assert.ok(line >= buttons, 'the line sits under the buttons');
  await setAnswer(page, 'reveal', { result: null });
  await page.click('#reveal-button');
  await page.waitForSelector('#reveal-error', { state: 'hidden' });
});

test('palette formats show an indeterminate bar and "Analyse des couleurs…" until the first progress event', async () => {
  const { page } = await editor();
  const phase = () => page.evaluate(() => ({
    text: document.getElementById('progress-percent').textContent,
    indeterminate: document.querySelector('.progress').classList.contains('is-indeterminate'),
    animation: getComputedStyle(document.getElementById('progress-bar')).animationName,
    width: document.getElementById('progress-bar').style.width,
  }));
  const rows = [
    ['GIF', async () => page.click('#tab-gif'), true],
    ['APNG 256 couleurs', async () => {
      await page.click('#tab-apng');
      await page.selectOption('#apng-colors-select', 'palette');
    }, true],
    ['APNG couleurs complètes', async () => page.selectOption('#apng-colors-select', 'full'), false],
  ];
  for (const [label, choose, palette] of rows) {
    await choose();
    const { call } = await exportTo(page, label === 'GIF' ? '/tmp/out.gif' : '/tmp/out.png');
    if (palette) {
      assert.deepEqual(await phase(), { text: 'Analyse des couleurs…', indeterminate: true, animation: 'indeterminate', width: '0%' }, label);
      await emit(page, 'export-progress', { ratio: 0, stage: 'analysis' });
      assert.deepEqual(await phase(), { text: 'Analyse des couleurs… 0 %', indeterminate: false, animation: 'none', width: '0%' }, `${label}, first event`);
      await emit(page, 'export-progress', { ratio: 0.183, stage: 'analysis' });
      assert.deepEqual(await phase(), { text: 'Analyse des couleurs… 18 %', indeterminate: false, animation: 'none', width: '18%' }, `${label}, analysis`);
    } else {
      assert.deepEqual(await phase(), { text: '0 %', indeterminate: false, animation: 'none', width: '0%' }, label);
    }
    await emit(page, 'export-progress', { ratio: 0.25, stage: 'encoding' });
    assert.deepEqual(await phase(), { text: '25 %', indeterminate: false, animation: 'none', width: '25%' }, label);
    // An event without a stage is the encoding's.
    await emit(page, 'export-progress', { ratio: 0.5 });
    assert.deepEqual(await phase(), { text: '50 %', indeterminate: false, animation: 'none', width: '50%' }, label);
    await settle(page, call.index, { error: 'cancelled' });
    await page.waitForSelector('#edit-view:not([hidden])');
  }

  const { page: still } = await suite.open({ reducedMotion: 'reduce' });
  await dropVideo(still, suite.fixtures.clip);
  await exportTo(still, '/tmp/out.gif');
  assert.equal(await still.$eval('#progress-bar', (e) => getComputedStyle(e).animationName), 'none');
  assert.equal(await text(still, '#progress-percent'), 'Analyse des couleurs…');
});

test('an animated GIF opened as the video is never proposed as its own destination', async () => {
  const handle = await suite.open();
  const { page } = handle;
  await dropVideo(page, '/v/boucle.gif');
  await page.click('#export-button');
  const [dialog] = await waitForCalls(page, 'dialog_save', 1);
  assert.equal(dialog.args.defaultPath, '/v/boucle (1).gif');
  await settle(page, dialog.index, { result: null });
});

test('a chosen name without the format extension is asked again with it, then used', async () => {
  const { page } = await editor();
  await page.click('#export-button');
  const [first] = await waitForCalls(page, 'dialog_save', 1);
  await settle(page, first.index, { result: '/tmp/sortie.mp4' });
  const dialogs = await waitForCalls(page, 'dialog_save', 2);
  assert.equal(dialogs[1].args.defaultPath, '/tmp/sortie.mp4.gif');
  assert.equal((await calls(page, 'export_animation')).length, 0);
  await settle(page, dialogs[1].index, { result: '/tmp/sortie.mp4.gif' });
  const [call] = await waitForCalls(page, 'export_animation', 1);
  assert.equal(call.args.options.output, '/tmp/sortie.mp4.gif');
});

// Mean brightness of what the element shows on screen, 0 (black) to 1.
async function brightness(page, selector) {
  const png = (await page.locator(selector).screenshot()).toString('base64');
  return page.evaluate(async (data) => {
    const image = new Image();
    image.src = `data:image/png;base64,${data}`;
    await image.decode();
    const canvas = document.createElement('canvas');
    canvas.width = image.width;
    canvas.height = image.height;
    const context = canvas.getContext('2d');
    context.drawImage(image, 0, 0);
    const pixels = context.getImageData(0, 0, canvas.width, canvas.height).data;
    let sum = 0;
    for (let i = 0; i < pixels.length; i += 4) sum += pixels[i] + pixels[i + 1] + pixels[i + 2];
    return sum / (pixels.length / 4) / 765;
  }, png);
}

test('back in the editor after a result or a cancel, the stage shows the frame at the playhead', async () => {
  const { page } = await editor();
  await page.waitForFunction(() => document.getElementById('video').readyState >= 2);
  await setControl(page, '#playhead-range', 1.5);
  await page.waitForFunction(() => !document.getElementById('video').seeking);
  const seen = () => page.evaluate(() => {
    const video = document.getElementById('video');
    return { paused: video.paused, time: video.currentTime, playhead: Number(document.getElementById('playhead-range').value) };
  });
  for (const ending of ['done', 'cancelled']) {
    const { call } = await exportTo(page, '/tmp/out.gif');
    await sleep(200);
    if (ending === 'done') {
      await settle(page, call.index, { result: 1000 });
      await page.waitForSelector('#done-block:not([hidden])');
      await page.click('#edit-again-button');
    } else {
      await page.click('#cancel-button');
      await settle(page, call.index, { error: 'cancelled' });
    }
    await page.waitForSelector('#edit-view:not([hidden])');
    await page.waitForFunction(() => !document.getElementById('video').seeking);
    await sleep(100);
    const state = await seen();
    assert.equal(state.paused, true, ending);
    assert.ok(Math.abs(state.time - 1.5) < 0.0005 && state.playhead === 1.5, `${ending}: ${JSON.stringify(state)}`);
    assert.ok(await brightness(page, '#video') > 0.2, `${ending}: the stage is not black`);
  }
});

test('a long export: the bar is drawn with its figure, the stages are named, the clock runs from the start and the time left comes once steady', async () => {
  const { page, errors } = await editor();
  const barShare = () => page.evaluate(() => document.getElementById('progress-bar').getBoundingClientRect().width
    / document.querySelector('.progress').getBoundingClientRect().width);
  await exportTo(page, '/tmp/long.gif');
  assert.equal(await text(page, '#progress-stage'), 'Étape 1 sur 2 : analyse des couleurs');
  assert.equal(await text(page, '#progress-time'), 'Écoulé : 0 s');
  await page.waitForFunction(() => document.getElementById('progress-time').textContent.includes('1'), null,
    { timeout: 2000 });
  // Each figure and the bar agree at once, whatever the pace of the events.
  for (const [ratio, stage, figure] of [[0.02, 'analysis', 'Analyse des couleurs… 2 %'], [0.4, 'analysis',
    'Analyse des couleurs… 40 %'], [0.97, 'encoding', '97 %']]) {
    await emit(page, 'export-progress', { ratio, stage });
    assert.equal(await text(page, '#progress-percent'), figure);
    assert.ok(Math.abs(await barShare() - Math.round(ratio * 100) / 100) < 0.01, `bar at ${ratio}`);
  }
  assert.equal(await text(page, '#progress-stage'), 'Étape 2 sur 2 : écriture des images');
  await page.waitForFunction(() => document.getElementById('progress-time').textContent.includes('reste environ'),
    null, { timeout: 5000 });
  assert.match(await text(page, '#progress-time'), /^Écoulé : \d s · reste environ \d+ s$/);
  assert.deepEqual(errors, []);
});

test('the result screen holds still while a heavy file loads, says what was made, and Escape goes back to the editor', async () => {
  const { page, errors } = await editor();
  await page.selectOption('#playback-select', 'bounce');
  await page.selectOption('#pause-select', '0.5');
  // A name with "-slow": the test server sends the picture 1.5 s late, as a heavy file comes.
  const heavy = join(suite.fixtures.dir, 'result-slow.gif');
  copyFileSync(suite.fixtures.gif, heavy);
  const { call } = await exportTo(page, heavy);
  await settle(page, call.index, { result: 2411724 });
  await page.waitForSelector('#done-block:not([hidden])');
  const where = () => page.evaluate(() => ['copy-button', 'edit-again-button', 'gif-info'].map((id) => {
    const box = document.getElementById(id).getBoundingClientRect();
    return [Math.round(box.left), Math.round(box.top)];
  }));
  const early = await where();
  assert.equal(await page.$eval('#gif-preview', (e) => e.complete && e.naturalWidth > 0), false, 'still loading');
  await page.waitForFunction(() => document.getElementById('gif-preview').naturalWidth > 0, null, { timeout: 5000 });
  await sleep(100);
  assert.deepEqual(await where(), early, 'the buttons stay where they were');
  // 480 px asked of a 320-px video: 320 × 180; 4 s at 15 i/s there and back (2 × 60 − 2 images), then 0,5 s.
  assert.equal(await text(page, '#gif-info'), 'result-slow.gif — 320 × 180 px · 118 images · 8,4 s · 2,3 Mo');

  await page.keyboard.press('Escape');
  await page.waitForSelector('#edit-view:not([hidden])');
  assert.equal(await isHidden(page, '#result-view'), true);
  assert.deepEqual(errors, []);
});
