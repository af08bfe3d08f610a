import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  browserSuite, calls, dropVideo, emit, setAnswer, setControl, settle, text, waitForCalls,
} from './harness.js';

const suite = browserSuite();

// Every text of the document, shown or not, checked against French typography as the page writes it: a unit,
// "×", "≈" and the insides of « » held to their neighbour by a non-breaking space (or on an element that never
// wraps), times with a decimal comma, "image" in the singular for 0 and 1.
function typographyFaults(page) {
  return page.evaluate(() => {
    const rules = [
      ['breakable space before a unit', /\d (?=(?:Ko|Mo|Go|px|s|i\/s|%|images?|×)(?!\p{L}))/u],
      ['tutoiement', /(?<!\p{L})(?:[Gg]lisse|[Cc]lique|[Cc]hoisis|[Rr]éessaie|[Rr]éduis|[Vv]érifie|tu|ton|tes|toi)(?![\p{L}-])/u],
      ['breakable space around ×', /× (?=\d)/u],
      ['breakable space after ≈', /≈ /u],
      ['breakable space inside « »', /« | »/u],
      ['decimal point in a time', /\d+:\d\d\.\d/u],
      ['plural after 0 or 1', /(?:^|[^\d,])[01][\s\u00A0]images/u],
    ];
    const faults = [];
    const walker = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
    for (let node = walker.nextNode(); node; node = walker.nextNode()) {
      const content = node.textContent;
      const parent = node.parentElement;
      const keptWhole = ['nowrap', 'pre'].includes(getComputedStyle(parent).whiteSpace);
      for (const [name, pattern] of rules) {
        if (!pattern.test(content)) continue;
        if (name.startsWith('breakable') && keptWhole) continue;
        faults.push(`${parent.id || parent.tagName.toLowerCase()}: ${name}: "${content.trim().slice(0, 80)}"`);
      }
    }
    // The texts of attributes a user reads (tooltips, labels, pictures' descriptions).
    for (const element of document.body.querySelectorAll('[title], [aria-label], [alt]')) {
      for (const name of ['title', 'aria-label', 'alt']) {
        const content = element.getAttribute(name);
        if (!content) continue;
        for (const [rule, pattern] of rules) {
          if (!rule.startsWith('breakable') && pattern.test(content)) faults.push(`${element.id || element.tagName.toLowerCase()}[${name}]: ${rule}: "${content.slice(0, 80)}"`);
        }
      }
    }
    return faults;
  });
}

test('every text on every screen keeps units to their numbers, commas in times and the singular for one', async () => {
  const { page, errors } = await suite.open({ viewport: { width: 760, height: 600 } });
  const seen = [];
  const check = async (state) => {
    for (const fault of await typographyFaults(page)) seen.push(`${state}: ${fault}`);
  };
  await check('start');

  await setAnswer(page, 'estimate_output_size', { result: 6 * 1048576 });
  await setAnswer(page, 'render_preview_frame', { result: suite.fixtures.frameDataUrl });
  await dropVideo(page, suite.fixtures.clip, { duration: 65.3, width: 320, height: 180, fps: 25, hasAlpha: true });
  await page.waitForFunction(() => document.getElementById('size-estimate').textContent.startsWith('Poids'));
  await check('editor');

  // One frame: 0.2 s at 5 images per second.
  await setControl(page, '#fps-range', 5);
  await setControl(page, '#end-input', 0.2, 'change');
  assert.equal(await text(page, '#output-dims'), 'GIF de 320 × 180 px, 1 image');
  await setControl(page, '#end-input', 0.4, 'change');
  assert.equal(await text(page, '#output-dims'), 'GIF de 320 × 180 px, 2 images');
  await page.selectOption('#width-select', 'custom');
  await page.selectOption('#size-limit-select', '5');
  await page.waitForFunction(() => document.getElementById('size-estimate').textContent.startsWith('Poids'));
  await page.waitForSelector('#frame-preview:not([hidden])');
  await check('editor with a note, a limit and the rendered frame');
  await page.click('#tab-apng');
  await check('APNG');
  await page.click('#tab-gif');

  await page.click('#fit-button');
  await page.waitForSelector('#fit-status:not([hidden])');
  await check('after a fit');
  await page.selectOption('#size-limit-select', 'custom');
  await page.fill('#custom-limit-input', '0.1');
  await page.waitForFunction(() => document.getElementById('size-estimate').textContent.startsWith('Poids'));
  await page.click('#export-button');
  await page.waitForSelector('#confirm-dialog[open]');
  await check('asked about the limit');
  await page.click('#confirm-accept');
  const [dialog] = await waitForCalls(page, 'dialog_save', 1);
  await settle(page, dialog.index, { result: suite.fixtures.gif });
  const [call] = await waitForCalls(page, 'export_animation', 1);
  await emit(page, 'export-progress', { ratio: 0.456 });
  await check('progress');
  await settle(page, call.index, { result: 123456 });
  await page.waitForSelector('#done-block:not([hidden])');
  await check('result');
  assert.equal((await calls(page, 'export_animation')).length, 1);

  assert.deepEqual(seen, []);
  assert.deepEqual(errors, []);
});
