// Screenshots of the three screens in light and dark, for a person to look at: /tmp/zafro-shots/.
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import {
  VIDEO_INFO, dropVideo, launchBrowser, makeFixtures, openPage, setAnswer, setControl, settle, sleep, startServer,
  waitForCalls,
} from './harness.js';

const outDir = '/tmp/zafro-shots';
mkdirSync(outDir, { recursive: true });
const fixtures = makeFixtures();
const server = await startServer(fixtures.dir);
const browser = await launchBrowser();
try {
  for (const scheme of ['light', 'dark']) {
    const { page, context } = await openPage(browser, server.origin, { colorScheme: scheme });
    await page.screenshot({ path: join(outDir, `drop-${scheme}.png`) });

    await setAnswer(page, 'estimate_output_size', { result: 2516582 });
    await dropVideo(page, fixtures.clip, { ...VIDEO_INFO, duration: 4 });
    await page.waitForFunction(() => document.getElementById('video').readyState >= 2);
    await setControl(page, '#start-input', 0.8, 'change');
    await setControl(page, '#end-input', 3.2, 'change');
    await setControl(page, '#playhead-range', 1.5);
    await page.waitForFunction(() => document.getElementById('size-estimate').textContent.startsWith('Poids'));
    await sleep(300);
    await page.screenshot({ path: join(outDir, `edit-${scheme}.png`) });

    await setAnswer(page, 'render_preview_frame', { result: fixtures.frameDataUrl });
    await page.selectOption('#dither-select', 'bayer');
    await page.waitForSelector('#frame-preview:not([hidden])');
    await page.screenshot({ path: join(outDir, `edit-rendered-${scheme}.png`) });

    await page.click('#export-button');
    const [dialog] = await waitForCalls(page, 'dialog_save', 1);
    await settle(page, dialog.index, { result: fixtures.gif });
    const [exported] = await waitForCalls(page, 'export_animation', 1);
    await page.evaluate(() => window.__zafroFake.emit('export-progress', { ratio: 0.42 }));
    await sleep(300);
    await page.screenshot({ path: join(outDir, `progress-${scheme}.png`) });

    await settle(page, exported.index, { result: 123456 });
    await page.waitForFunction(() => document.getElementById('gif-preview').naturalWidth > 0);
    await page.screenshot({ path: join(outDir, `result-${scheme}.png`) });
    await context.close();
  }
  console.log(`screenshots in ${outDir}`);
} finally {
  await browser.close();
  await server.close();
  fixtures.cleanup();
}
