import { test } from 'node:test';
import assert from 'node:assert/strict';
import { copyFileSync, readFileSync, readdirSync } from 'node:fs';
import { join } from 'node:path';
import {
  VIDEO_INFO, browserSuite, calls, distRoot, dropVideo, emit, isHidden, setAnswer,
  setControl, settle, sleep, text, waitForCalls,
} from './harness.js';

const suite = browserSuite();

test('the built page is one document, one hashed script and one hashed style sheet, no inline script', () => {
  const assets = readdirSync(join(distRoot, 'assets')).sort();
  assert.equal(assets.length, 2, assets.join(', '));
  assert.match(assets.find((name) => name.endsWith('.js')), /^index-[\w-]{8}\.js$/);
  assert.match(assets.find((name) => name.endsWith('.css')), /^[\w]+-[\w-]{8}\.css$/);
  const html = readFileSync(join(distRoot, 'index.html'), 'utf8');
  const scripts = [...html.matchAll(/<script\b[^>]*>([\s\S]*?)<\/script>/g)];
  assert.equal(scripts.length, 1);
  assert.match(scripts[0][0], /type="module"[^>]*src="\/assets\/index-[\w-]{8}\.js"/);
  assert.equal(scripts[0][1].trim(), '', 'the script element has no inline code');
  assert.equal([...html.matchAll(/<link\b[^>]*rel="stylesheet"[^>]*href="\/assets\/[^"]+\.css"/g)].length, 1);
  assert.equal([...html.matchAll(/<link\b/g)].length, 1);
  assert.doesNotMatch(html, /\son[a-z]+=/i, 'no inline event handler');
});

test('markup: texts, defaults and attributes at load', async () => {
  const { page, errors } = await suite.open();
  const facts = await page.evaluate(() => {
    const $ = (id) => document.getElementById(id);
    return {
      lang: document.documentElement.lang,
      title: document.title,
      views: [...document.querySelectorAll('body > section.view')].map((s) => [s.id, s.hidden]),
      untyped: [...document.querySelectorAll('button')].filter((b) => b.getAttribute('type') !== 'button').length,
      forms: document.querySelectorAll('form').length,
      play: [...$('play-button').textContent].map((c) => c.codePointAt(0).toString(16)),
      hint: $('gif-alpha-hint').textContent,
      dropTitle: document.querySelector('.drop-title').textContent,
      dropHint: document.querySelector('.drop-hint').textContent,
      dropErrorShown: getComputedStyle($('drop-error')).display !== 'none',
      width: $('width-select').value,
      widths: [...$('width-select').options].map((o) => `${o.value}=${o.textContent.replace(/\u00A0/g, ' ')}`),
      custom: $('custom-width-input').value,
      fps: [$('fps-range').value, $('fps-range').min, $('fps-range').max, $('fps-value').textContent],
      colors: [$('colors-range').value, $('colors-range').step, $('colors-value').textContent],
      dither: $('dither-select').value,
      ditherHint: $('dither-hint').textContent,
      apngHint: $('apng-colors-hint').textContent,
      repeat: [$('repeat-select').value, [...$('repeat-select').options].map((o) => o.textContent)],
      tabs: [$('tab-gif').className, $('tab-gif').getAttribute('aria-selected'), $('tab-apng').getAttribute('aria-selected')],
      panels: [$('gif-panel').hidden, $('apng-panel').hidden],
      apng: [$('apng-colors-select').value, $('apng-compression-select').value],
      exportLabel: $('export-button').textContent,
      reveal: $('reveal-button').textContent,
      video: [$('video').muted, $('video').hasAttribute('playsinline'), $('video').controls, $('video').loop, $('video').autoplay],
      stageParent: $('video').parentElement.className,
      toggle: $('render-toggle').getAttribute('aria-pressed'),
      progress: [$('progress-title').textContent, $('progress-percent').textContent],
      labels: [$('playhead-range').getAttribute('aria-label'), $('start-range').getAttribute('aria-label'), $('end-range').getAttribute('aria-label')],
      tooltips: [$('set-start').title, $('set-end').title],
    };
  });
  assert.equal(facts.lang, 'fr');
  assert.equal(facts.title, 'ZAFRO GIF');
  assert.deepEqual(facts.views, [['drop-view', false], ['edit-view', true], ['result-view', true]]);
  assert.equal(facts.untyped, 0);
  assert.equal(facts.forms, 0);
  assert.deepEqual(facts.play, ['25b6', 'fe0e', '20', '4c', '69', '72', '65']);
  assert.equal(facts.hint, "Cette vidéo contient de la transparence : le GIF n'en garde qu'un niveau (pixel visible ou invisible). L'onglet APNG la conserve entièrement.");
  assert.equal(facts.dropTitle, 'Glissez une vidéo ici');
  assert.equal(facts.dropHint, 'ou cliquez pour en choisir une — MP4, MOV, MKV, WebM, AVI…');
  assert.equal(facts.dropErrorShown, false);
  assert.equal(facts.width, '480');
  assert.deepEqual(facts.widths, ['320=320 px', '480=480 px', '640=640 px', '800=800 px', '1080=1080 px',
    "source=Taille d'origine", 'custom=Personnalisée…']);
  assert.equal(facts.custom, '600');
  assert.deepEqual(facts.fps, ['15', '5', '30', '15']);
  assert.deepEqual(facts.colors, ['256', '16', '256']);
  assert.equal(facts.dither, 'sierra2_4a');
  assert.equal(facts.ditherHint, 'Bon compromis : dégradés doux et grain discret. Le meilleur choix dans la plupart des cas.');
  assert.equal(facts.apngHint, 'Qualité identique à la vidéo, transparence progressive (ombres, contours adoucis). Fichier plus lourd.');
  assert.deepEqual(facts.repeat, ['0', ['En boucle', 'Une fois', '2 fois', '3 fois', '5 fois']]);
  assert.deepEqual(facts.tabs, ['tab is-active', 'true', 'false']);
  assert.deepEqual(facts.panels, [false, true]);
  assert.deepEqual(facts.apng, ['full', 'fast']);
  assert.equal(facts.exportLabel, 'Créer le GIF');
  assert.equal(facts.reveal, 'Afficher dans le gestionnaire de fichiers');
  assert.deepEqual(facts.video, [true, true, false, false, false]);
  assert.equal(facts.stageParent, 'stage');
  assert.equal(facts.toggle, 'false');
  assert.deepEqual(facts.progress, ['Création du GIF…', '0\u00A0%']);
  assert.deepEqual(facts.labels, ['Tête de lecture', 'Début', 'Fin']);
  assert.deepEqual(facts.tooltips, ['Placer le début sur la tête de lecture', 'Placer la fin sur la tête de lecture']);
  const violations = await page.evaluate(() => window.__zafroFake.violations);
  assert.deepEqual(violations, [], 'nothing breaks the content-security policy');
  assert.deepEqual(errors, []);
});

test('the reveal label names the platform file manager', async () => {
  const { page } = await suite.open({ platform: 'windows' });
  assert.equal(await text(page, '#reveal-button'), "Afficher dans l'Explorateur");
});

test('drop -> probe -> editor, with the drop zone highlighted while dragging', async () => {
  const { page, errors } = await suite.open();
  await emit(page, 'drag-drop', { type: 'enter', paths: [suite.fixtures.clip], position: { x: 5, y: 5 } });
  assert.equal(await page.$eval('#drop-zone', (e) => e.classList.contains('is-over')), true);
  await emit(page, 'drag-drop', { type: 'over', paths: [], position: { x: 6, y: 6 } });
  await emit(page, 'drag-drop', { type: 'drop', paths: [suite.fixtures.clip, '/elsewhere/b.mp4', '/elsewhere/c.mp4'], position: { x: 6, y: 6 } });
  assert.equal(await page.$eval('#drop-zone', (e) => e.classList.contains('is-over')), false);
  const [probe] = await waitForCalls(page, 'probe_video', 1);
  assert.deepEqual(probe.args, { path: suite.fixtures.clip });
  assert.equal(await page.$eval('#drop-zone', (e) => e.disabled), true, 'disabled while the probe runs');
  await settle(page, probe.index, { result: VIDEO_INFO });
  await page.waitForSelector('#edit-view:not([hidden])');
  assert.equal(await page.$eval('#drop-zone', (e) => e.disabled), false);
  assert.equal((await calls(page, 'probe_video')).length, 1, 'only the first dropped file is probed');
  assert.equal(await text(page, '#file-name'), 'clip.webm');
  assert.equal(await text(page, '#file-meta'), '320 × 180 · 25 i/s · 0:04,0');
  assert.equal(await text(page, '#selection-info'), 'Sélection : 0:00,0 → 0:04,0 (4,0 s)');
  assert.equal(await text(page, '#output-dims'), 'GIF de 320 × 180 px, 60 images');
  assert.equal(await text(page, '#alpha-status'), "Cette vidéo n'a pas de transparence : l'APNG sera opaque.");
  assert.equal(await page.$eval('#fps-range', (e) => e.max), '25');
  assert.deepEqual(await page.$eval('#start-input', (e) => [e.value, e.max]), ['0.0', '4']);
  assert.equal(await page.$eval('#end-input', (e) => e.value), '4.0');
  const src = await page.$eval('#video', (v) => v.getAttribute('src'));
  assert.equal(src, `${suite.server.origin}/files/${encodeURIComponent(suite.fixtures.clip)}`);
  await page.waitForFunction(() => document.getElementById('video').readyState >= 2, null, { timeout: 10000 });
  assert.equal(await isHidden(page, '#video-fallback'), true);
  assert.equal(await page.$eval('#play-button', (e) => e.disabled), false);
  assert.deepEqual(errors, []);
});

test('a 60 i/s video caps the frame rate at 30, a 3 i/s one at 5, and the value follows', async () => {
  const { page } = await suite.open();
  await setControl(page, '#fps-range', 30);
  await dropVideo(page, suite.fixtures.clip, { ...VIDEO_INFO, fps: 60 });
  assert.deepEqual(await page.$eval('#fps-range', (e) => [e.max, e.value]), ['30', '30']);
  await dropVideo(page, suite.fixtures.clip, { ...VIDEO_INFO, fps: 3 });
  assert.deepEqual(await page.$eval('#fps-range', (e) => [e.max, e.value]), ['5', '5']);
  assert.equal(await text(page, '#fps-value'), '5');
});

test('refused extensions and a failed probe are told on the drop screen', async () => {
  const { page } = await suite.open();
  for (const path of ['/home/ana/notes.txt', '/home/ana/README', '/home/ana/my.videos/clip']) {
    await emit(page, 'drag-drop', { type: 'drop', paths: [path], position: { x: 1, y: 1 } });
    assert.equal(await text(page, '#drop-error'), 'Ce fichier ne semble pas être une vidéo.', path);
    assert.equal(await isHidden(page, '#drop-error'), false);
  }
  assert.equal((await calls(page, 'probe_video')).length, 0);

  await setAnswer(page, 'probe_video', { error: 'Format vidéo non reconnu ou non pris en charge.' });
  await emit(page, 'drag-drop', { type: 'drop', paths: ['/home/ana/CLIP.MOV'], position: { x: 1, y: 1 } });
  await page.waitForFunction(() => document.getElementById('drop-error').textContent.startsWith('Format'));
  assert.equal(await text(page, '#drop-error'), 'Format vidéo non reconnu ou non pris en charge.');
  assert.equal(await isHidden(page, '#edit-view'), true);
  assert.equal(await page.$eval('#drop-zone', (e) => e.disabled), false);
});

test('the open-file dialog offers the video extensions and opens the chosen file', async () => {
  const { page } = await suite.open();
  await setAnswer(page, 'probe_video', { result: VIDEO_INFO });
  await page.click('#drop-zone');
  const [dialog] = await waitForCalls(page, 'dialog_open', 1);
  assert.deepEqual(dialog.args.filters, [{ name: 'Vidéos', extensions: ['mp4', 'm4v', 'mov', 'mkv', 'webm', 'avi',
    'mpg', 'mpeg', 'ts', 'mts', 'm2ts', 'flv', '3gp', 'wmv', 'asf', 'ogv', 'gif', 'png', 'apng'] }]);
  await settle(page, dialog.index, { result: null });
  await sleep(50);
  assert.equal((await calls(page, 'probe_video')).length, 0, 'a dismissed dialog opens nothing');
  await page.click('#drop-zone');
  const dialogs = await waitForCalls(page, 'dialog_open', 2);
  await settle(page, dialogs[1].index, { result: suite.fixtures.clip });
  await page.waitForSelector('#edit-view:not([hidden])');
});

test('trimming clamps, snaps and warns about long selections', async () => {
  const { page } = await suite.open();
  await dropVideo(page, suite.fixtures.clip, { ...VIDEO_INFO, duration: 30.333 });
  assert.equal(await page.$eval('#end-range', (e) => e.value), '30.33');
  await setControl(page, '#end-range', 10);
  await setControl(page, '#start-range', 25);
  assert.equal(await page.$eval('#start-range', (e) => e.value), '9.9');
  assert.equal(await page.$eval('#playhead-range', (e) => e.value), '9.9', 'the playhead follows the dragged thumb');
  assert.equal(await text(page, '#playhead-time'), '0:09,90 · image 248');
  await setControl(page, '#end-input', 3, 'change');
  assert.equal(await page.$eval('#end-range', (e) => e.value), '10');
  assert.equal(await page.$eval('#end-input', (e) => e.value), '10.0');
  await setControl(page, '#start-input', 2.004, 'change');
  await setControl(page, '#end-input', 1, 'change');
  assert.equal(await page.$eval('#end-range', (e) => e.value), '2.1');
  await setControl(page, '#start-input', 0, 'change');
  await setControl(page, '#end-input', 15, 'change');
  assert.equal(await text(page, '#selection-info'), 'Sélection : 0:00,0 → 0:15,0 (15,0 s)');
  await setControl(page, '#end-input', 15.1, 'change');
  assert.equal(await text(page, '#selection-info'),
    'Sélection : 0:00,0 → 0:15,1 (15,1 s) — attention, un GIF long sera très lourd');
  await page.click('#tab-apng');
  assert.match(await text(page, '#selection-info'), /un APNG long sera très lourd$/);
  assert.equal(await page.$eval('#range-fill', (e) => e.style.left), '0%');
  const width = await page.$eval('#range-fill', (e) => parseFloat(e.style.width));
  assert.ok(Math.abs(width - (15.1 / 30.333) * 100) < 1e-3, String(width));
  await setControl(page, '#playhead-range', 7.456);
  await page.click('#set-start');
  assert.equal(await page.$eval('#start-range', (e) => e.value), '7.46');
  await setControl(page, '#playhead-range', 40);
  assert.equal(await page.$eval('#playhead-range', (e) => e.value), '30.33');
  await sleep(300);
  assert.equal(await page.$eval('#video', (v) => v.paused), true, 'seeking to the media end does not start playback');
  await page.click('#set-end');
  assert.equal(await page.$eval('#end-range', (e) => e.value), '30.33');
});

test('both trim thumbs can be dragged; a click on the bare track moves neither', async () => {
  const { page } = await suite.open();
  await dropVideo(page, suite.fixtures.clip);
  const box = await page.$eval('.range-dual', (e) => {
    const r = e.getBoundingClientRect();
    return { x: r.x, y: r.y, width: r.width, height: r.height };
  });
  const y = box.y + box.height / 2;
  // The start thumb sits at the left end, under the end slider.
  await page.mouse.move(box.x + 8, y);
  await page.mouse.down();
  await page.mouse.move(box.x + box.width * 0.25, y, { steps: 5 });
  await page.mouse.up();
  const start = Number(await page.$eval('#start-range', (e) => e.value));
  assert.ok(start > 0.7 && start < 1.3, `start ${start}`);
  await page.mouse.move(box.x + box.width - 8, y);
  await page.mouse.down();
  await page.mouse.move(box.x + box.width * 0.75, y, { steps: 5 });
  await page.mouse.up();
  const end = Number(await page.$eval('#end-range', (e) => e.value));
  assert.ok(end > 2.7 && end < 3.3, `end ${end}`);
  await page.mouse.click(box.x + box.width * 0.5, y);
  assert.equal(Number(await page.$eval('#start-range', (e) => e.value)), start);
  assert.equal(Number(await page.$eval('#end-range', (e) => e.value)), end);
});

test('the size estimate is debounced, drops stale answers and flags heavy files', async () => {
  const { page } = await suite.open();
  await dropVideo(page, suite.fixtures.clip);
  assert.equal(await text(page, '#size-estimate'), 'Calcul du poids…');
  assert.equal(await page.$eval('#size-estimate', (e) => e.className), 'size-estimate is-pending');
  const [first] = await waitForCalls(page, 'estimate_output_size', 1);
  const probed = (await calls(page, 'probe_video'))[0].at;
  assert.ok(first.at - probed >= 399, `sent ${first.at - probed} ms after the probe`);
  assert.deepEqual(first.args.options, {
    input: suite.fixtures.clip, format: 'gif', start: 0, end: 4, fps: 15, width: 320, loopCount: 0, colors: 256,
    dither: 'sierra2_4a', keepAlpha: false, apngPalette: false, apngCompact: false,
  });

  // Two quick changes give one request, with the options of the moment the timer fires.
  await setControl(page, '#fps-range', 10);
  await sleep(100);
  await setControl(page, '#repeat-select', '-1', 'change');
  await sleep(600);
  const afterBurst = await calls(page, 'estimate_output_size');
  assert.equal(afterBurst.length, 2);
  assert.ok(afterBurst[1].at - first.at >= 100 + 399, 'the second change restarted the delay');
  assert.equal(afterBurst[1].args.options.fps, 10);
  assert.equal(afterBurst[1].args.options.loopCount, -1);

  await setControl(page, '#apng-compression-select', 'compact', 'change');
  const third = (await waitForCalls(page, 'estimate_output_size', 3))[2];
  // The oldest answers arrive last and are ignored.
  await settle(page, third.index, { result: 2516582 });
  await settle(page, afterBurst[1].index, { result: 99999999 });
  await settle(page, first.index, { result: 1 });
  await page.waitForFunction(() => document.getElementById('size-estimate').textContent !== 'Calcul du poids…');
  assert.equal(await text(page, '#size-estimate'), 'Poids estimé : ≈ 2,4 Mo');
  assert.equal(await page.$eval('#size-estimate', (e) => e.className), 'size-estimate');

  const rows = [
    [10485760, 'size-estimate', true],
    [10485761, 'size-estimate is-heavy', true],
    [48234495, 'size-estimate is-heavy', true],
    [48234496, 'size-estimate is-heavy', false],
  ];
  for (const [bytes, className, slidesHidden] of rows) {
    await setAnswer(page, 'estimate_output_size', { result: bytes });
    await setControl(page, '#repeat-select', '0', 'change');
    await page.waitForFunction(() => !document.getElementById('size-estimate').classList.contains('is-pending'));
    assert.equal(await page.$eval('#size-estimate', (e) => e.className), className, String(bytes));
    assert.equal(await isHidden(page, '#slides-warning'), slidesHidden, String(bytes));
  }

  // A request the back end superseded is never shown: the line stays pending.
  await setAnswer(page, 'estimate_output_size', { error: 'superseded' });
  const asked = (await calls(page, 'estimate_output_size')).length;
  await setControl(page, '#repeat-select', '-1', 'change');
  await waitForCalls(page, 'estimate_output_size', asked + 1);
  await sleep(200);
  assert.equal(await text(page, '#size-estimate'), 'Calcul du poids…');
  assert.equal(await page.$eval('#size-estimate', (e) => e.className), 'size-estimate is-pending');

  await setAnswer(page, 'estimate_output_size', { error: "Encodage de l'extrait impossible." });
  await setControl(page, '#repeat-select', '0', 'change');
  await page.waitForFunction(() => document.getElementById('size-estimate').textContent === '');
  assert.equal(await page.$eval('#size-estimate', (e) => e.className), 'size-estimate is-pending');
  assert.equal(await isHidden(page, '#slides-warning'), true);
});

test('a look setting brings up the rendered view; play turns it off', async () => {
  const { page } = await suite.open();
  await dropVideo(page, suite.fixtures.clip);
  await page.waitForFunction(() => document.getElementById('video').readyState >= 2, null, { timeout: 10000 });
  await setControl(page, '#playhead-range', 4);
  await setAnswer(page, 'render_preview_frame', { result: suite.fixtures.frameDataUrl });
  await setControl(page, '#fps-range', 12);
  await sleep(300);
  assert.equal(await page.$eval('#render-toggle', (e) => e.getAttribute('aria-pressed')), 'false', 'frame rate is no look setting');
  assert.equal((await calls(page, 'render_preview_frame')).length, 0);

  await setControl(page, '#colors-range', 64);
  assert.equal(await text(page, '#colors-value'), '64');
  assert.equal(await page.$eval('#render-toggle', (e) => e.getAttribute('aria-pressed')), 'true');
  const [render] = await waitForCalls(page, 'render_preview_frame', 1);
  assert.equal(render.args.time, 3.95, 'at the very end the frame is taken 0.05 s before it');
  assert.equal(render.args.options.colors, 64);
  assert.equal(render.args.options.fps, 12);
  await page.waitForSelector('#frame-preview:not([hidden])');
  assert.equal(await text(page, '#frame-badge'), 'Rendu GIF 160 × 90 px · cliquer pour revenir à la vidéo');
  assert.equal(await page.$eval('#frame-preview', (e) => e.className), 'frame-preview');

  // While a newer frame is on its way the old one stays up, dimmed.
  await setAnswer(page, 'render_preview_frame', undefined);
  await page.selectOption('#dither-select', 'bayer');
  assert.equal(await text(page, '#dither-hint'), "Trame régulière en petits motifs, à l'aspect « rétro ». Donne les fichiers les plus légers.");
  assert.equal(await page.$eval('#frame-preview', (e) => e.className), 'frame-preview is-loading');
  assert.equal(await isHidden(page, '#frame-preview'), false);
  await waitForCalls(page, 'render_preview_frame', 2);

  await page.click('#play-button');
  assert.equal(await page.$eval('#render-toggle', (e) => e.getAttribute('aria-pressed')), 'false');
  assert.equal(await isHidden(page, '#frame-preview'), true);
  assert.equal(await page.$eval('#frame-preview-image', (e) => e.hasAttribute('src')), false);
  // Started outside the selection (at its end), playback begins at the selection start.
  await page.waitForFunction(() => document.getElementById('play-button').textContent === '❚❚ Pause');
  const position = await page.$eval('#video', (v) => v.currentTime);
  assert.ok(position < 1, `playing from ${position}`);
  await page.click('#play-button');
  await page.waitForFunction(() => document.getElementById('play-button').textContent === '\u25B6\uFE0E Lire');
  // The in-flight render answered late is dropped: the view stays off.
  const pending = await calls(page, 'render_preview_frame');
  await settle(page, pending[1].index, { result: suite.fixtures.frameDataUrl });
  await sleep(100);
  assert.equal(await isHidden(page, '#frame-preview'), true);
});

test('playback loops over the selection', async () => {
  const { page } = await suite.open();
  await dropVideo(page, suite.fixtures.clip);
  await page.waitForFunction(() => document.getElementById('video').readyState >= 2, null, { timeout: 10000 });
  await setControl(page, '#start-input', 1, 'change');
  await setControl(page, '#end-input', 1.6, 'change');
  await page.click('#play-button');
  const seen = [];
  const until = Date.now() + 2500;
  while (Date.now() < until) {
    seen.push(await page.$eval('#video', (v) => v.currentTime));
    await sleep(40);
  }
  await page.click('#play-button');
  assert.ok(seen.every((t) => t >= 0.99 && t < 1.9), seen.join(' '));
  const wraps = seen.filter((t, i) => i > 0 && t < seen[i - 1] - 0.2).length;
  assert.ok(wraps >= 2, `wrapped ${wraps} times: ${seen.join(' ')}`);
});

test('a video the page cannot play falls back to rendered frames', async () => {
  const { page } = await suite.open();
  await setAnswer(page, 'render_preview_frame', { result: suite.fixtures.frameDataUrl });
  await dropVideo(page, join(suite.fixtures.dir, 'missing.mkv'));
  await page.waitForSelector('#video-fallback:not([hidden])');
  assert.equal(await text(page, '#video-fallback'), 'Aperçu indisponible pour ce format, mais la conversion fonctionnera.');
  assert.equal(await isHidden(page, '#video'), true);
  assert.equal(await page.$eval('#play-button', (e) => e.disabled), true);
  await page.waitForSelector('#frame-preview:not([hidden])');
  await page.click('#frame-preview');
  assert.equal(await page.$eval('#render-toggle', (e) => e.getAttribute('aria-pressed')), 'true', 'no video to go back to');
  assert.equal(await isHidden(page, '#frame-preview'), false);

  // A superseded frame leaves the rendered view as it is.
  await setAnswer(page, 'render_preview_frame', { error: 'superseded' });
  const renders = (await calls(page, 'render_preview_frame')).length;
  await setControl(page, '#playhead-range', 0.5);
  await waitForCalls(page, 'render_preview_frame', renders + 1);
  await sleep(200);
  assert.equal(await page.$eval('#render-toggle', (e) => e.getAttribute('aria-pressed')), 'true');

  await setAnswer(page, 'render_preview_frame', { error: "Encodage de l'extrait impossible." });
  await setControl(page, '#playhead-range', 1);
  await page.waitForFunction(() => document.getElementById('render-toggle').getAttribute('aria-pressed') === 'false');
  assert.equal(await isHidden(page, '#frame-preview'), true);
});

test('width choices and the custom field drive the summary', async () => {
  const { page } = await suite.open();
  await dropVideo(page, suite.fixtures.clip, { ...VIDEO_INFO, width: 1920, height: 1080 });
  assert.equal(await text(page, '#output-dims'), 'GIF de 480 × 270 px, 60 images');
  await page.selectOption('#width-select', 'custom');
  assert.equal(await isHidden(page, '#custom-width-row'), false);
  assert.equal(await page.evaluate(() => document.activeElement.id), 'custom-width-input');
  assert.equal(await text(page, '#output-dims'), 'GIF de 600 × 338 px, 60 images');
  await page.fill('#custom-width-input', '5');
  await page.press('#custom-width-input', 'Enter');
  await page.$eval('#custom-width-input', (e) => e.blur());
  assert.equal(await page.$eval('#custom-width-input', (e) => e.value), '16');
  await setControl(page, '#custom-width-input', '', 'change');
  assert.equal(await page.$eval('#custom-width-input', (e) => e.value), '1920');
  await page.selectOption('#width-select', 'source');
  assert.equal(await isHidden(page, '#custom-width-row'), true);
  assert.equal(await text(page, '#output-dims'), 'GIF de 1920 × 1080 px, 60 images');
  await page.click('#tab-apng');
  assert.equal(await text(page, '#export-button'), "Créer l'APNG");
  assert.deepEqual(await page.evaluate(() => [document.getElementById('gif-panel').hidden, document.getElementById('apng-panel').hidden,
    document.getElementById('tab-apng').className, document.getElementById('tab-apng').getAttribute('aria-selected')]),
  [true, false, 'tab is-active', 'true']);
  assert.equal(await text(page, '#output-dims'), 'APNG de 1920 × 1080 px, 60 images');
});

test('every change of what is exported puts "Calcul du poids…" on the estimate line at once', async () => {
  const { page } = await suite.open();
  await setAnswer(page, 'estimate_output_size', { result: 2516582 });
  await setAnswer(page, 'render_preview_frame', { error: 'pas de rendu ici' });
  await dropVideo(page, suite.fixtures.clip, { ...VIDEO_INFO, duration: 10, width: 1920, height: 1080, fps: 30 });
  const figure = () => page.waitForFunction(() => document.getElementById('size-estimate').textContent.startsWith('Poids'));
  const line = () => page.$eval('#size-estimate', (e) => [e.textContent, e.className]);
  // Each change as the user makes it, then read in the same task, before any timer can run.
  const changes = [
    ['frame rate', () => setControl(page, '#fps-range', 12)],
    ['colours', () => setControl(page, '#colors-range', 128)],
    ['dithering', () => page.selectOption('#dither-select', 'bayer')],
    ['width preset', () => page.selectOption('#width-select', '640')],
    ['custom width chosen', () => page.selectOption('#width-select', 'custom')],
    ['custom width typed', () => setControl(page, '#custom-width-input', '700')],
    ['repetitions', () => page.selectOption('#repeat-select', '1')],
    ['start slider', () => setControl(page, '#start-range', 1)],
    ['end slider', () => setControl(page, '#end-range', 8)],
    ['start field', () => setControl(page, '#start-input', 2, 'change')],
    ['end field', () => setControl(page, '#end-input', 7, 'change')],
    ['start here', async () => { await setControl(page, '#playhead-range', 3); await page.click('#set-start'); }],
    ['end here', async () => { await setControl(page, '#playhead-range', 6); await page.click('#set-end'); }],
    ['APNG tab', () => page.click('#tab-apng')],
    ['APNG colours', () => page.selectOption('#apng-colors-select', 'palette')],
    ['APNG compression', () => page.selectOption('#apng-compression-select', 'compact')],
    ['GIF tab', () => page.click('#tab-gif')],
  ];
  for (const [label, change] of changes) {
    await figure();
    await change();
    assert.deepEqual(await line(), ['Calcul du poids…', 'size-estimate is-pending'], label);
  }
});

test('a custom width above the video is capped with a note; a non-number says so', async () => {
  const { page } = await suite.open();
  await setAnswer(page, 'estimate_output_size', { result: 300000 });
  await dropVideo(page, suite.fixtures.clip);
  await page.selectOption('#width-select', 'custom');
  const seen = async () => ({
    dims: await text(page, '#output-dims'),
    note: await page.$eval('#custom-width-note', (e) => (e.hidden || !e.checkVisibility() ? null : e.textContent.replace(/\u00A0/g, ' '))),
    field: await page.$eval('#custom-width-input', (e) => e.value),
  });
  // The default 600 is wider than this 320-pixel video: no silent upscale.
  assert.deepEqual(await seen(), {
    dims: 'GIF de 320 × 180 px, 60 images', note: "Pas d'agrandissement : 320 px au plus, la largeur de la vidéo.", field: '600',
  });
  await page.fill('#custom-width-input', '5000');
  await page.press('#custom-width-input', 'Enter');
  assert.deepEqual(await seen(), {
    dims: 'GIF de 320 × 180 px, 60 images', note: "Pas d'agrandissement : 320 px au plus, la largeur de la vidéo.", field: '320',
  }, 'the field shows the width used, the note why');
  const estimate = await waitForCalls(page, 'estimate_output_size', 1);
  assert.ok(estimate.every((c) => c.args.options.width <= 320), 'no estimate of an enlarged video');

  await page.fill('#custom-width-input', '200');
  assert.deepEqual(await seen(), { dims: 'GIF de 200 × 112 px, 60 images', note: null, field: '200' });
  // Text that is no number: the field reads empty, its own flag says it is not.
  await page.fill('#custom-width-input', '');
  await page.keyboard.type('1e');
  assert.equal(await page.$eval('#custom-width-input', (e) => e.validity.badInput), true);
  assert.deepEqual(await seen(), {
    dims: 'GIF de 320 × 180 px, 60 images', note: "Ce n'est pas un nombre : la largeur d'origine (320 px) est utilisée.", field: '',
  });
  await page.press('#custom-width-input', 'Enter');
  assert.equal((await seen()).note, "Ce n'est pas un nombre : la largeur d'origine (320 px) est utilisée.");
  await page.fill('#custom-width-input', '8');
  assert.equal((await seen()).note, '16 px au moins.');
  // A listed width within the video's: no note; above it, the note says the video's own is used.
  await page.selectOption('#width-select', '320');
  assert.equal(await isHidden(page, '#custom-width-note'), true);
  await page.selectOption('#width-select', '480');
  assert.equal(await text(page, '#custom-width-note'),
    "Pas d'agrandissement : la vidéo fait 320 px de large, c'est sa largeur qui est utilisée.");
  const [call] = (await calls(page, 'estimate_output_size')).slice(-1);
  assert.ok(call.args.options.width <= 320);
});

test('transparency shows the badge, the hint and the checkerboard stage', async () => {
  const { page } = await suite.open();
  await dropVideo(page, suite.fixtures.clip, { ...VIDEO_INFO, hasAlpha: true });
  assert.equal(await page.$eval('.stage', (e) => e.classList.contains('has-alpha')), true);
  assert.equal(await isHidden(page, '#alpha-badge'), false);
  assert.equal(await isHidden(page, '#gif-alpha-hint'), false);
  assert.equal(await text(page, '#alpha-status'), "Transparence détectée : elle sera conservée dans l'APNG.");
  assert.match(await page.$eval('#video', (e) => getComputedStyle(e).backgroundImage), /conic-gradient/);
  // An old shell's "alphaUnsupported" says nothing any more: opaque is opaque.
  await dropVideo(page, suite.fixtures.clip, { ...VIDEO_INFO, alphaUnsupported: true });
  assert.equal(await page.$eval('.stage', (e) => e.classList.contains('has-alpha')), false);
  assert.equal(await isHidden(page, '#alpha-badge'), true);
  assert.doesNotMatch(await text(page, '#alpha-status'), /pas encore prise en charge/);
});

test('dark scheme colours', async () => {
  const { page } = await suite.open({ colorScheme: 'dark' });
  const colours = await page.evaluate(() => ({
    bg: getComputedStyle(document.body).backgroundColor,
    text: getComputedStyle(document.body).color,
    dropZone: getComputedStyle(document.getElementById('drop-zone')).backgroundColor,
    accent: getComputedStyle(document.documentElement).getPropertyValue('--accent').trim(),
    reveal: getComputedStyle(document.getElementById('reveal-button')).backgroundColor,
  }));
  assert.deepEqual(colours, {
    bg: 'rgb(28, 28, 30)', text: 'rgb(245, 245, 247)', dropZone: 'rgb(44, 44, 46)', accent: '#ff3b5c',
    reveal: 'rgb(255, 59, 92)',
  });
  const { page: light } = await suite.open();
  assert.equal(await light.evaluate(() => getComputedStyle(document.body).backgroundColor), 'rgb(245, 245, 247)');
});

test('at 760 x 600 the page never scrolls, the settings column does, a long name is cut', async () => {
  const { page } = await suite.open({ viewport: { width: 760, height: 600 } });
  const name = `${'un-nom-de-fichier-vraiment-très-long-'.repeat(6)}fin.webm`;
  await dropVideo(page, join(suite.fixtures.dir, name));
  await page.click('#tab-apng');
  const layout = await page.evaluate(() => {
    const $ = (s) => document.querySelector(s);
    const rect = (s) => $(s).getBoundingClientRect();
    window.scrollTo(0, 500);
    return {
      scrollY: window.scrollY,
      docHeight: document.documentElement.scrollHeight,
      settingsScrolls: $('.settings-body').scrollHeight > $('.settings-body').clientHeight,
      settingsOverflow: getComputedStyle($('.settings-body')).overflowY,
      stageHeight: rect('.stage').height,
      nameCut: $('#file-name').scrollWidth > $('#file-name').clientWidth,
      ellipsis: getComputedStyle($('#file-name')).textOverflow,
      metaRight: rect('#file-meta').right,
      metaWidth: rect('#file-meta').width,
      metaScroll: $('#file-meta').scrollWidth,
      headerRight: rect('.toolbar').right,
      timelineBottom: rect('.timeline').bottom,
    };
  });
  assert.equal(layout.scrollY, 0);
  assert.ok(layout.docHeight <= 600, `document ${layout.docHeight}px high`);
  assert.equal(layout.settingsOverflow, 'auto');
  assert.equal(layout.settingsScrolls, true);
  assert.ok(layout.stageHeight > 150, `stage ${layout.stageHeight}px`);
  assert.ok(layout.timelineBottom <= 600);
  assert.equal(layout.nameCut, true);
  assert.equal(layout.ellipsis, 'ellipsis');
  assert.ok(layout.metaRight <= layout.headerRight, 'the file facts stay inside the header');
  assert.ok(layout.metaScroll <= Math.ceil(layout.metaWidth), 'the file facts are not cut');
});

test('back to the drop screen removes the video source; the editor keeps its settings', async () => {
  const { page } = await suite.open();
  await dropVideo(page, suite.fixtures.clip);
  await page.selectOption('#dither-select', 'none');
  await page.click('#back-button');
  assert.equal(await isHidden(page, '#drop-view'), false);
  assert.equal(await isHidden(page, '#edit-view'), true);
  await page.waitForFunction(() => !document.getElementById('video').hasAttribute('src'));
  assert.equal(await page.$eval('#render-toggle', (e) => e.getAttribute('aria-pressed')), 'false');
  await sleep(100);
  assert.equal(await isHidden(page, '#video-fallback'), true, 'a removed source is no playback error');
  await dropVideo(page, suite.fixtures.clip);
  assert.equal(await page.$eval('#dither-select', (e) => e.value), 'none');
});

test('a GIF input animates in an image; the playhead, the loop and the rendered frame work from the probed duration', async () => {
  const { page, errors } = await suite.open();
  await setAnswer(page, 'render_preview_frame', { result: suite.fixtures.frameDataUrl });
  const info = { ...VIDEO_INFO, duration: 3, width: 160, height: 90, fps: 10 };
  await dropVideo(page, suite.fixtures.gif, info);
  const url = `${suite.server.origin}/files/${encodeURIComponent(suite.fixtures.gif)}`;
  await page.waitForFunction(() => document.getElementById('stage-image').naturalWidth === 160);
  assert.deepEqual(await page.evaluate(() => ({
    image: !document.getElementById('stage-image').hidden,
    src: document.getElementById('stage-image').src,
    video: document.getElementById('video').hidden,
    videoSrc: document.getElementById('video').hasAttribute('src'),
    fallback: document.getElementById('video-fallback').hidden,
    play: document.getElementById('play-button').disabled,
  })), { image: true, src: url, video: true, videoSrc: false, fallback: true, play: false });
  // The picture moves by itself.
  const first = await page.locator('#stage-image').screenshot();
  let moved = false;
  for (let i = 0; i < 20 && !moved; i++) {
    await sleep(100);
    moved = !first.equals(await page.locator('#stage-image').screenshot());
  }
  assert.ok(moved, 'the animation plays');

  // Play runs a clock over the selection and loops it.
  await setControl(page, '#start-input', 1, 'change');
  await setControl(page, '#end-input', 1.6, 'change');
  await page.click('#play-button');
  assert.equal(await text(page, '#play-button'), '❚❚ Pause');
  const seen = [];
  const until = Date.now() + 2000;
  while (Date.now() < until) {
    seen.push(Number(await page.$eval('#playhead-range', (e) => e.value)));
    await sleep(40);
  }
  assert.ok(seen.every((t) => t >= 1 && t <= 1.6), seen.join(' '));
  assert.ok(seen.filter((t, i) => i > 0 && t < seen[i - 1] - 0.2).length >= 2, `loops: ${seen.join(' ')}`);

  // Pause stops the clock and shows the frame at the playhead.
  const renders = (await calls(page, 'render_preview_frame')).length;
  await page.click('#play-button');
  assert.equal(await text(page, '#play-button'), '\u25B6\uFE0E Lire');
  const stopped = Number(await page.$eval('#playhead-range', (e) => e.value));
  await sleep(300);
  assert.equal(Number(await page.$eval('#playhead-range', (e) => e.value)), stopped);
  const [paused] = (await waitForCalls(page, 'render_preview_frame', renders + 1)).slice(renders);
  // The frame on screen there: the start of its 10 i/s frame (the slider shows the playhead to 0.01).
  const frameStart = (t) => Math.floor(t * 10 + 1e-6) / 10;
  assert.ok([frameStart(stopped - 0.005), frameStart(stopped + 0.005)].includes(paused.args.time),
    `${paused.args.time} for a playhead shown at ${stopped}`);
  await page.waitForSelector('#frame-preview:not([hidden])');
  assert.match(await text(page, '#frame-badge'), /^Rendu GIF 160 × 90 px/);

  // Back to the animation; moving the playhead brings up the frame at that instant.
  await page.click('#frame-preview');
  assert.equal(await isHidden(page, '#frame-preview'), true);
  assert.equal(await isHidden(page, '#stage-image'), false);
  await setControl(page, '#playhead-range', 2.5);
  const moves = await waitForCalls(page, 'render_preview_frame', renders + 2);
  assert.equal(moves.at(-1).args.time, 2.5);
  assert.equal(await text(page, '#playhead-time'), '0:02,50 · image 26');
  await page.waitForSelector('#frame-preview:not([hidden])');

  // A video opened next goes back into the video element.
  await dropVideo(page, suite.fixtures.clip);
  await page.waitForFunction(() => document.getElementById('video').readyState >= 2);
  assert.equal(await isHidden(page, '#stage-image'), true);
  assert.equal(await page.$eval('#stage-image', (e) => e.hasAttribute('src')), false);
  assert.equal(await isHidden(page, '#video'), false);
  assert.deepEqual(errors, []);
});

test('a GIF the page cannot show falls back to rendered frames', async () => {
  const { page } = await suite.open();
  await setAnswer(page, 'render_preview_frame', { result: suite.fixtures.frameDataUrl });
  await dropVideo(page, join(suite.fixtures.dir, 'missing.gif'), { ...VIDEO_INFO, duration: 2 });
  await page.waitForSelector('#video-fallback:not([hidden])');
  assert.equal(await isHidden(page, '#stage-image'), true);
  assert.equal(await isHidden(page, '#video'), true);
  assert.equal(await page.$eval('#play-button', (e) => e.disabled), true);
  await page.waitForSelector('#frame-preview:not([hidden])');
  await page.click('#frame-preview');
  assert.equal(await isHidden(page, '#frame-preview'), false, 'no picture to go back to');
});

test('while the probe runs the drop zone shows a spinner and "Analyse de la vidéo…"', async () => {
  const { page } = await suite.open();
  assert.equal(await isHidden(page, '#drop-busy'), true);
  const drop = (path) => emit(page, 'drag-drop', { type: 'drop', paths: [path], position: { x: 1, y: 1 } });
  await drop('/v/a.mp4');
  const [first] = await waitForCalls(page, 'probe_video', 1);
  const busy = await page.evaluate(() => {
    const e = document.getElementById('drop-busy');
    return {
      shown: !e.hidden && e.getBoundingClientRect().height > 0,
      text: e.textContent,
      spins: getComputedStyle(e.querySelector('.spinner')).animationName,
      inZone: document.getElementById('drop-zone').contains(e),
      disabled: document.getElementById('drop-zone').disabled,
    };
  });
  assert.deepEqual(busy, { shown: true, text: 'Analyse de la vidéo…', spins: 'spin', inZone: true, disabled: true });
  await settle(page, first.index, { error: "Impossible d'analyser cette vidéo." });
  await page.waitForSelector('#drop-error:not([hidden])');
  assert.equal(await isHidden(page, '#drop-busy'), true);

  await drop('/v/b.mp4');
  const probes = await waitForCalls(page, 'probe_video', 2);
  assert.equal(await isHidden(page, '#drop-busy'), false);
  await settle(page, probes[1].index, { result: VIDEO_INFO });
  await page.waitForSelector('#edit-view:not([hidden])');
  assert.equal(await isHidden(page, '#drop-busy'), true);

  const { page: still } = await suite.open({ reducedMotion: 'reduce' });
  assert.equal(await still.$eval('.spinner', (e) => getComputedStyle(e).animationName), 'none');
});

test('leaving a video right away takes it down once it has settled, and a new video is not lost to it', async () => {
  const { page, errors } = await suite.open();
  for (let i = 0; i < 6; i++) {
    await dropVideo(page, suite.fixtures.clip);
    await page.click('#back-button');
    await page.waitForFunction(() => !document.getElementById('video').hasAttribute('src'));
    await dropVideo(page, suite.fixtures.gif, { ...VIDEO_INFO, duration: 1 });
    await page.click('#back-button');
  }
  // A video still loading keeps its source until it has settled.
  const slow = join(suite.fixtures.dir, 'clip-slow.webm');
  copyFileSync(suite.fixtures.clip, slow);
  await dropVideo(page, slow);
  await page.click('#back-button');
  assert.equal(await page.$eval('#video', (v) => v.hasAttribute('src') && v.readyState === 0), true);
  await page.waitForFunction(() => !document.getElementById('video').hasAttribute('src'), null, { timeout: 10000 });
  // Back and straight into another video: the pending takedown must not remove the new source.
  const slowToo = join(suite.fixtures.dir, 'clip-slow-2.webm');
  copyFileSync(suite.fixtures.clip, slowToo);
  await dropVideo(page, slowToo);
  await page.click('#back-button');
  await dropVideo(page, suite.fixtures.clip);
  await page.waitForFunction(() => document.getElementById('video').readyState >= 2, null, { timeout: 10000 });
  await sleep(200);
  assert.equal(await page.$eval('#video', (v) => v.hasAttribute('src')), true);
  assert.equal(await isHidden(page, '#video-fallback'), true);
  assert.deepEqual(errors, []);
});

test('typed bounds that leave the playhead outside bring it to the selection\'s first frame; inside, it stays', async () => {
  const rows = [
    ['after the selection', 3.5, [1, 2], 1],
    ['before the selection', 0.2, [1.5, 3], 1.52],
    ['inside it', 2.5, [1, 3], 2.5],
  ];
  for (const [label, at, [start, end], expected] of rows) {
    const { page, errors } = await suite.open();
    await dropVideo(page, suite.fixtures.clip);
    await page.waitForFunction(() => document.getElementById('video').readyState >= 2);
    await setControl(page, '#playhead-range', at);
    await setControl(page, '#start-input', start, 'change');
    await setControl(page, '#end-input', end, 'change');
    assert.equal(Number(await page.$eval('#playhead-range', (e) => e.value)).toFixed(2), expected.toFixed(2), label);
    assert.equal(await page.$eval('#video', (v) => v.currentTime), expected, label);
    assert.deepEqual(errors, [], label);
  }
});
