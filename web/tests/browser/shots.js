// Screenshots of every screen at the smallest and the default window, in light and dark, for a person to
// look at: /tmp/zafro-shots/.
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import {
  VIDEO_INFO, calls, dropVideo, emit, launchBrowser, makeFixtures, openPage, setAnswer, setControl, settle, sleep,
  startServer, waitForCalls,
} from './harness.js';

const outDir = '/tmp/zafro-shots';
mkdirSync(outDir, { recursive: true });
const fixtures = makeFixtures();
const server = await startServer(fixtures.dir);
const browser = await launchBrowser();

async function exportTo(page, output) {
  const dialogs = (await calls(page, 'dialog_save')).length;
  const exports = (await calls(page, 'export_animation')).length;
  await page.click('#export-button');
  const [dialog] = (await waitForCalls(page, 'dialog_save', dialogs + 1)).slice(dialogs);
  await settle(page, dialog.index, { result: output });
  return (await waitForCalls(page, 'export_animation', exports + 1)).at(-1);
}

try {
  for (const [width, height] of [[760, 600], [960, 720]]) {
    for (const scheme of ['light', 'dark']) {
      const shot = (page, name) => page.screenshot({ path: join(outDir, `${width}x${height}-${name}-${scheme}.png`) });
      const { page, context } = await openPage(browser, server.origin, { colorScheme: scheme, viewport: { width, height } });
      await shot(page, 'drop');

      await emit(page, 'drag-drop', { type: 'drop', paths: [fixtures.clip], position: { x: 1, y: 1 } });
      const [probe] = await waitForCalls(page, 'probe_video', 1);
      await shot(page, 'drop-analysing');
      await settle(page, probe.index, { error: 'Ce fichier ne peut pas être lu comme une vidéo.' });
      await page.waitForSelector('#drop-error:not([hidden])');
      await shot(page, 'drop-error');

      await setAnswer(page, 'estimate_output_size', { result: 2516582 });
      const longName = join(fixtures.dir, `${'vacances-été-2026-plage-'.repeat(4)}coucher.webm`);
      await dropVideo(page, longName, { ...VIDEO_INFO, duration: 4 });
      await dropVideo(page, fixtures.clip, { ...VIDEO_INFO, duration: 4 });
      await page.waitForFunction(() => document.getElementById('video').readyState >= 2);
      await setControl(page, '#start-input', 0.8, 'change');
      await setControl(page, '#end-input', 3.2, 'change');
      await setControl(page, '#playhead-range', 1.5);
      await page.waitForFunction(() => document.getElementById('size-estimate').textContent.startsWith('Poids'));
      await sleep(300);
      await shot(page, 'edit-gif');
      await page.click('#tab-apng');
      await setControl(page, '#apng-compression-select', 'compact', 'change');
      await page.waitForFunction(() => document.getElementById('size-estimate').textContent.startsWith('Poids'));
      await shot(page, 'edit-apng');
      await setControl(page, '#apng-compression-select', 'fast', 'change');
      await page.click('#tab-gif');

      // A custom width above the video's, and a limit under the estimate: the note, the line and the question.
      await page.selectOption('#width-select', 'custom');
      await page.selectOption('#size-limit-select', 'custom');
      await page.fill('#custom-limit-input', '0.5');
      await page.waitForFunction(() => document.getElementById('size-estimate').textContent.startsWith('Poids'));
      await shot(page, 'edit-over-limit');
      await page.click('#export-button');
      await page.waitForSelector('#confirm-dialog[open]');
      await shot(page, 'edit-confirm-limit');
      await page.click('#confirm-refuse');
      await page.selectOption('#size-limit-select', 'none');
      await page.selectOption('#width-select', '480');

      await setAnswer(page, 'render_preview_frame', { result: fixtures.frameDataUrl });
      await page.selectOption('#dither-select', 'bayer');
      await page.waitForSelector('#frame-preview:not([hidden])');
      await shot(page, 'edit-rendered');

      const gifCall = await exportTo(page, fixtures.gif);
      await sleep(300);
      await shot(page, 'progress-analysing');
      await emit(page, 'export-progress', { ratio: 0.42 });
      await sleep(300);
      await shot(page, 'progress');
      await settle(page, gifCall.index, { result: 123456 });
      await page.waitForFunction(() => document.getElementById('gif-preview').naturalWidth > 0);
      await shot(page, 'result');
      await setAnswer(page, 'reveal', { error: 'no file manager' });
      await page.click('#reveal-button');
      await page.waitForSelector('#reveal-error:not([hidden])');
      await shot(page, 'result-reveal-failed');

      await page.click('#edit-again-button');
      const failed = await exportTo(page, '/home/u/Vidéos/lecture seule/clip.gif');
      const tail = [`Input #0, matroska,webm, from '${fixtures.clip}':`, '  Duration: 00:00:04.00, start: 0.000000, bitrate: 202 kb/s',
        '    Stream #0:0: Video: vp9 (Profile 0), yuv420p(tv), 320x180, 25 fps', 'Stream mapping:',
        '  Stream #0:0 -> #0:0 (vp9 (native) -> gif (native))', '/home/u/Vidéos/lecture seule/clip.gif: Operation not permitted'];
      await settle(page, failed.index, { error: ['La conversion a échoué.', ...tail].join('\n') });
      await page.waitForSelector('#result-error:not([hidden])');
      await shot(page, 'result-failed');
      await page.click('#result-details summary');
      await shot(page, 'result-failed-details');

      await page.click('#new-button');
      await dropVideo(page, fixtures.gif, { ...VIDEO_INFO, duration: 1, width: 160, height: 90, fps: 10 });
      await page.waitForFunction(() => document.getElementById('stage-image').naturalWidth > 0);
      await page.click('#play-button');
      await sleep(400);
      await shot(page, 'edit-gif-input');
      await context.close();
    }
  }
  console.log(`screenshots in ${outDir}`);
} finally {
  await browser.close();
  await server.close();
  fixtures.cleanup();
}
