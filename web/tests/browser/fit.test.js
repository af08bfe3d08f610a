import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  browserSuite, calls, dropVideo, isHidden, setControl, settle, sleep, text, waitForCalls,
} from './harness.js';

const suite = browserSuite();

const MB = 1048576;
const HD = { duration: 4, width: 1920, height: 1080, fps: 30, hasAlpha: false, alphaUnsupported: false };

// The page's size text, written out here so a change of the page's formatter shows.
const sizeText = (bytes) =>
  bytes < MB ? `${Math.round(bytes / 1024)} Ko` : `${(bytes / MB).toFixed(1).replace('.', ',')} Mo`;

// Bytes the way an encoder gives them: per pixel of each frame, GIF bits per pixel with the palette.
const model = (perPixel) => (o) => {
  const height = Math.round((1080 * o.width) / 1920 / 2) * 2;
  const bits = o.format === 'gif' ? Math.log2(o.colors) / 8 : 1;
  return Math.round(5000 + perPixel * o.width * height * o.fps * (o.end - o.start) * bits);
};

// The editor on a 1080p video at full width, its own first estimate answered with `size` of its options.
async function editor(size, options = {}) {
  const handle = await suite.open(options);
  await dropVideo(handle.page, suite.fixtures.clip, HD);
  await handle.page.selectOption('#width-select', 'source');
  // The request for the full width is the editor's last; one for the preset may come before it.
  await handle.page.waitForFunction(() => window.__zafroFake.calls
    .some((c) => c.cmd === 'estimate_output_size' && c.args.options.width === 1920));
  const pending = await calls(handle.page, 'estimate_output_size');
  for (const call of pending) await settle(handle.page, call.index, { result: size(call.args.options) });
  await handle.page.waitForFunction(() => document.getElementById('size-estimate').textContent.startsWith('Poids'));
  return { ...handle, handled: pending.length };
}

// Answers the search's estimates one at a time with `size` until its line shows; notes the button's label while
// each estimate is pending and the options asked for. `skip` holds call indexes left for the test to answer.
async function answerSearch(page, size, handled, skip = new Set()) {
  const asked = [];
  let seen = handled;
  for (let rounds = 0; rounds < 2000; rounds++) {
    if (!(await isHidden(page, '#fit-status'))) return { asked, handled: seen };
    const all = await calls(page, 'estimate_output_size');
    if (all.length > seen) {
      const call = all[seen];
      seen += 1;
      if (skip.has(call.index)) continue;
      asked.push({ label: await text(page, '#fit-button'), options: call.args.options });
      await settle(page, call.index, { result: size(call.args.options) });
    } else {
      await sleep(10);
    }
  }
  throw new Error('the search did not end');
}

const controls = (page) => page.evaluate(() => {
  const $ = (id) => document.getElementById(id);
  return {
    width: $('width-select').value,
    custom: $('custom-width-input').value,
    customShown: !$('custom-width-row').hidden,
    fps: [$('fps-range').value, $('fps-value').textContent],
    colors: [$('colors-range').value, $('colors-value').textContent],
    dims: $('output-dims').textContent.replace(/\u00A0/g, ' '),
    estimate: $('size-estimate').textContent.replace(/\u00A0/g, ' '),
    rendered: $('render-toggle').getAttribute('aria-pressed'),
  };
});

test('the limit controls: below the estimate, labelled, keyboard-usable, the button only with a limit', async () => {
  const { page, errors } = await suite.open();
  const facts = await page.evaluate(() => {
    const $ = (id) => document.getElementById(id);
    const select = $('size-limit-select');
    return {
      afterEstimate: $('size-estimate').nextElementSibling.contains(select),
      options: [...select.options].map((o) => `${o.value}=${o.textContent.replace(/\u00A0/g, ' ')}`),
      value: select.value,
      label: select.labels[0].textContent.trim().split('\n')[0],
      customLabel: $('custom-limit-input').getAttribute('aria-label'),
      customShown: !$('custom-limit-row').hidden,
      button: [$('fit-button').textContent, $('fit-button').type, $('fit-button').disabled],
      statusRole: $('fit-status').getAttribute('role'),
      statusShown: !$('fit-status').hidden,
      resultLine: $('limit-exceeded').hidden,
    };
  });
  assert.deepEqual(facts, {
    afterEstimate: true,
    options: ['none=Aucun', '5=5 Mo', '8=8 Mo', '10=10 Mo', '15=15 Mo', '25=25 Mo', 'custom=Personnalisé…'],
    value: 'none',
    label: 'Poids maximal',
    customLabel: 'Poids maximal personnalisé, en Mo',
    customShown: false,
    button: ['Ajuster les réglages', 'button', true],
    statusRole: 'status',
    statusShown: false,
    resultLine: true,
  });

  await dropVideo(page, suite.fixtures.clip, HD);
  // From the keyboard: the select takes arrows, Tab goes on to the button.
  await page.focus('#size-limit-select');
  await page.keyboard.press('ArrowDown');
  assert.equal(await page.$eval('#size-limit-select', (e) => e.value), '5');
  assert.equal(await page.$eval('#fit-button', (e) => e.disabled), false);
  await page.keyboard.press('Tab');
  assert.equal(await page.evaluate(() => document.activeElement.id), 'fit-button');

  // "Personnalisé…" shows the field in Mo with the focus; an empty or zero entry leaves nothing to fit.
  await page.selectOption('#size-limit-select', 'custom');
  assert.equal(await isHidden(page, '#custom-limit-row'), false);
  assert.equal(await page.evaluate(() => document.activeElement.id), 'custom-limit-input');
  for (const [typed, disabled] of [['', true], ['0', true], ['-3', true], ['2.5', false]]) {
    await page.fill('#custom-limit-input', typed);
    assert.equal(await page.$eval('#fit-button', (e) => e.disabled), disabled, `custom "${typed}"`);
  }
  await page.selectOption('#size-limit-select', 'none');
  assert.equal(await isHidden(page, '#custom-limit-row'), true);
  assert.equal(await page.$eval('#fit-button', (e) => e.disabled), true);
  assert.deepEqual(errors, []);
});

test('a fit lowers the width in a few estimates, shows the settings found and exports nothing', async () => {
  const size = model(0.25);
  const { page, errors, handled } = await editor(size);
  // Choosing the width turned the rendered view on; the search keeps it on and refreshes it.
  assert.equal(await page.$eval('#render-toggle', (e) => e.getAttribute('aria-pressed')), 'true');
  const renders = (await calls(page, 'render_preview_frame')).length;
  await page.selectOption('#size-limit-select', '5');
  await page.click('#fit-button');
  const { asked, handled: after } = await answerSearch(page, size, handled);

  assert.ok(asked.length >= 1 && asked.length <= 3, `${asked.length} estimates`);
  assert.deepEqual(asked.map((a) => a.label), asked.map((_, i) => `Ajustement… (essai ${i + 1})`));
  assert.ok(asked.every((a) => a.options.width < 1920), 'the estimate on screen stands for the user settings');
  const found = asked.map((a) => a.options).filter((o) => size(o) <= 0.95 * 5 * MB).sort((a, b) => b.width - a.width)[0];
  assert.ok(found, 'one of the estimates fits');
  for (const options of asked.map((a) => a.options)) {
    assert.deepEqual([options.start, options.end, options.format, options.fps, options.colors], [0, 4, 'gif', 15, 256]);
  }

  const shown = await controls(page);
  const height = Math.round((1080 * found.width) / 1920 / 2) * 2;
  assert.deepEqual(shown, {
    width: 'custom', custom: String(found.width), customShown: true, fps: ['15', '15'], colors: ['256', '256'],
    dims: `GIF de ${found.width} × ${height} px, 60 images`,
    estimate: `Poids estimé : ≈ ${sizeText(size(found))}`,
    rendered: 'true',
  });
  const [render] = (await waitForCalls(page, 'render_preview_frame', renders + 1)).slice(-1);
  assert.equal(render.args.options.width, found.width);
  assert.equal(await text(page, '#fit-status'), `≈ ${sizeText(size(found))} — sous la limite de 5 Mo`);
  assert.equal(await text(page, '#fit-button'), 'Ajuster les réglages');
  // The settings were set by the page: the editor asks no estimate of its own for them, nothing is exported.
  await sleep(700);
  assert.equal((await calls(page, 'estimate_output_size')).length, after);
  assert.deepEqual([...await calls(page, 'export_animation'), ...await calls(page, 'dialog_save')], []);

  // A later change by the user makes the line stale; the editor takes over again.
  await setControl(page, '#fps-range', 12);
  assert.equal(await isHidden(page, '#fit-status'), true);
  assert.equal(await text(page, '#size-estimate'), 'Calcul du poids…');
  await waitForCalls(page, 'estimate_output_size', after + 1);
  assert.deepEqual(errors, []);
});

test('an editor estimate still in flight when the search ends does not overwrite the found size', async () => {
  const size = model(0.25);
  const { page, handled } = await editor(size);
  // A user change whose estimate is asked but not answered before the search starts.
  await setControl(page, '#colors-range', 240);
  const [late] = (await waitForCalls(page, 'estimate_output_size', handled + 1)).slice(-1);
  await page.selectOption('#size-limit-select', '8');
  await page.click('#fit-button');
  const { asked } = await answerSearch(page, size, handled, new Set([late.index]));
  assert.deepEqual([asked[0].options.width, asked[0].options.colors], [1920, 240],
    'without an answer on screen the search estimates the user settings first');
  const estimate = await text(page, '#size-estimate');
  assert.match(await text(page, '#fit-status'), /^≈ .* — sous la limite de 8 Mo$/);
  await settle(page, late.index, { result: 60 * MB });
  await sleep(100);
  assert.equal(await text(page, '#size-estimate'), estimate);
  assert.equal(await page.$eval('#size-estimate', (e) => e.className), 'size-estimate');
  assert.equal(await page.$eval('#colors-range', (e) => e.value), '240', 'the colours the user set are kept');
});

test('a user change mid-search stops it and keeps the user settings', async () => {
  const size = model(0.25);
  const { page, handled } = await editor(size);
  await page.selectOption('#size-limit-select', '5');
  await page.click('#fit-button');
  const [first] = (await waitForCalls(page, 'estimate_output_size', handled + 1)).slice(-1);
  assert.equal(await text(page, '#fit-button'), 'Ajustement… (essai 1)');
  // Over the limit, so a second estimate follows.
  await settle(page, first.index, { result: 6 * MB });
  const [second] = (await waitForCalls(page, 'estimate_output_size', handled + 2)).slice(-1);
  assert.equal(await text(page, '#fit-button'), 'Ajustement… (essai 2)');

  await setControl(page, '#fps-range', 20);
  assert.equal(await text(page, '#fit-button'), 'Ajuster les réglages');
  await settle(page, second.index, { result: size(second.args.options) });
  await waitForCalls(page, 'estimate_output_size', handled + 3);
  await sleep(300);
  // Only the editor's own estimate of the user's new settings follows; the search asked nothing more.
  const later = (await calls(page, 'estimate_output_size')).slice(handled + 2);
  assert.deepEqual(later.map((c) => [c.args.options.width, c.args.options.fps]), [[1920, 20]]);
  await settle(page, later[0].index, { result: size(later[0].args.options) });
  const shown = await controls(page);
  assert.deepEqual([shown.width, shown.fps[0], shown.colors[0]], ['source', '20', '256']);
  assert.equal(await isHidden(page, '#fit-status'), true);
  await page.waitForFunction(() => document.getElementById('size-estimate').textContent.startsWith('Poids'));

  // Clicking the tab already selected changes no setting: a search goes on through it.
  await page.click('#fit-button');
  const [next] = (await waitForCalls(page, 'estimate_output_size', handled + 4)).slice(-1);
  await page.click('#tab-gif');
  assert.equal(await text(page, '#fit-button'), 'Ajustement… (essai 1)');
  await settle(page, next.index, { result: size(next.args.options) });
  await answerSearch(page, size, handled + 4);
  assert.match(await text(page, '#fit-status'), /sous la limite de 5 Mo$/);
});

test('an export started mid-search stops the search: its later answers change no setting', async () => {
  const size = model(0.25);
  const { page, handled } = await editor(size);
  await page.selectOption('#size-limit-select', '5');
  await page.click('#fit-button');
  const [first] = (await waitForCalls(page, 'estimate_output_size', handled + 1)).slice(-1);
  await page.click('#export-button');
  // The user settings' estimate is above the limit: the page asks first, and the user goes on.
  await page.click('#confirm-accept');
  const [dialog] = await waitForCalls(page, 'dialog_save', 1);
  assert.equal(await text(page, '#fit-button'), 'Ajuster les réglages');
  // The search's estimate answers while the save dialog is open: over the limit, yet nothing follows it.
  await settle(page, first.index, { result: 6 * MB });
  await sleep(300);
  assert.equal((await calls(page, 'estimate_output_size')).length, handled + 1);
  assert.deepEqual((await controls(page)).width, 'source');
  await settle(page, dialog.index, { result: '/tmp/sortie.gif' });
  const [call] = await waitForCalls(page, 'export_animation', 1);
  assert.equal(call.args.options.width, 1920);
});

test('a limit already met keeps the settings; one that cannot be met says so and keeps them too', async () => {
  const size = model(0.25);
  const { page, handled } = await editor(size);
  // The editor's estimate of the user settings is under the limit already: nothing to ask.
  await page.selectOption('#size-limit-select', 'custom');
  await page.fill('#custom-limit-input', '40');
  await page.click('#fit-button');
  const met = await answerSearch(page, size, handled);
  assert.equal(met.asked.length, 0);
  const full = (await calls(page, 'estimate_output_size'))[handled - 1].args.options;
  assert.equal(await text(page, '#fit-status'), `≈ ${sizeText(size(full))} — sous la limite de 40 Mo`);
  assert.deepEqual((await controls(page)).width, 'source');

  await page.fill('#custom-limit-input', '0.5');
  assert.equal(await isHidden(page, '#fit-status'), true, 'a new limit clears the line');
  await page.click('#fit-button');
  const huge = (o) => 100 * size(o);
  const impossible = await answerSearch(page, huge, met.handled);
  assert.ok(impossible.asked.length <= 8, `${impossible.asked.length} estimates`);
  const smallest = impossible.asked.at(-1).options;
  assert.deepEqual([smallest.width, smallest.fps, smallest.colors], [120, 8, 32], 'the smallest settings were tried');
  // In the unit the user chose, not "512 Ko"; the settings the search started from stay.
  assert.equal(await text(page, '#fit-status'), `Impossible de descendre sous 0,5 Mo (≈ ${sizeText(huge(smallest))} au plus bas) : `
    + 'raccourcissez la sélection. Vos réglages sont inchangés.');
  assert.equal(await page.$eval('#fit-status', (e) => e.className), 'fit-status is-impossible');
  const shown = await controls(page);
  assert.deepEqual([shown.width, shown.fps[0], shown.colors[0]], ['source', '15', '256']);
  assert.equal(shown.estimate, `Poids estimé : ≈ ${sizeText(size(full))} — plus que la limite de 0,5 Mo`);
  await sleep(500);
  assert.equal((await calls(page, 'estimate_output_size')).length, impossible.handled, 'nothing to estimate again');
});

test('a failed estimate ends the search with its text and leaves the settings', async () => {
  const size = model(0.25);
  const { page, handled } = await editor(size);
  await page.selectOption('#size-limit-select', '10');
  await page.click('#fit-button');
  const [first] = (await waitForCalls(page, 'estimate_output_size', handled + 1)).slice(-1);
  await settle(page, first.index, { error: "Encodage de l'extrait impossible." });
  await page.waitForSelector('#fit-status:not([hidden])');
  assert.equal(await text(page, '#fit-status'), "Encodage de l'extrait impossible.");
  assert.equal(await text(page, '#fit-button'), 'Ajuster les réglages');
  assert.equal((await controls(page)).width, 'source');
});

test('the result says when the written file is above the limit chosen', async () => {
  const { page } = await editor(() => 4 * MB);
  const exportWith = async (limit, written) => {
    await page.selectOption('#size-limit-select', limit);
    const before = (await calls(page, 'export_animation')).length;
    const dialogs = (await calls(page, 'dialog_save')).length;
    await page.click('#export-button');
    const [dialog] = (await waitForCalls(page, 'dialog_save', dialogs + 1)).slice(-1);
    await settle(page, dialog.index, { result: suite.fixtures.gif });
    const [call] = (await waitForCalls(page, 'export_animation', before + 1)).slice(-1);
    await settle(page, call.index, { result: written });
    await page.waitForSelector('#done-block:not([hidden])');
    const line = await page.$eval('#limit-exceeded', (e) => (e.hidden ? null : e.textContent.replace(/\u00A0/g, ' ')));
    // One line: no taller than one line of its text, nothing cut off at the side.
    const lines = await page.$eval('#limit-exceeded', (e) => (e.hidden ? 0
      : e.getBoundingClientRect().height < 2 * parseFloat(getComputedStyle(e).fontSize) && e.scrollWidth <= e.clientWidth
        ? 1 : 2));
    await page.click('#edit-again-button');
    return { line, lines };
  };
  const over = await exportWith('5', 5.5 * MB);
  assert.deepEqual(over, { line: '5,5 Mo : au-dessus de la limite de 5 Mo', lines: 1 });
  assert.equal((await exportWith('5', 5 * MB)).line, null, 'exactly the limit is not above it');
  assert.equal((await exportWith('none', 80 * MB)).line, null);
});

test('light and dark: the controls take the editor look', async () => {
  for (const [scheme, surface, border, muted, textColour] of [
    ['light', 'rgb(255, 255, 255)', 'rgb(217, 217, 222)', 'rgb(110, 110, 115)', 'rgb(29, 29, 31)'],
    ['dark', 'rgb(44, 44, 46)', 'rgb(58, 58, 60)', 'rgb(152, 152, 157)', 'rgb(245, 245, 247)'],
  ]) {
    const { page } = await suite.open({ colorScheme: scheme });
    await dropVideo(page, suite.fixtures.clip, HD);
    const look = await page.evaluate(() => {
      const style = (id) => getComputedStyle(document.getElementById(id));
      const select = style('size-limit-select');
      const button = style('fit-button');
      return {
        select: [select.backgroundColor, select.borderTopColor, select.borderRadius, select.color],
        button: [button.backgroundColor, button.borderTopColor, button.borderRadius, button.fontSize],
        label: getComputedStyle(document.querySelector('.size-fit-limit')).color,
      };
    });
    assert.deepEqual(look, {
      select: [surface, border, '6px', textColour], button: [surface, border, '8px', '12px'], label: muted,
    }, scheme);
  }
});

test('an estimate above the chosen limit says so at once, and follows the limit as it changes', async () => {
  const { page, handled } = await editor(() => 6 * MB);
  const line = () => page.$eval('#size-estimate', (e) => [e.textContent.replace(/\u00A0/g, ' '), e.className]);
  assert.deepEqual(await line(), ['Poids estimé : ≈ 6,0 Mo', 'size-estimate']);
  const rows = [
    ['5', null, ['Poids estimé : ≈ 6,0 Mo — plus que la limite de 5 Mo', 'size-estimate is-over']],
    ['custom', '6', ['Poids estimé : ≈ 6,0 Mo', 'size-estimate'], 'at the limit is not above it'],
    ['custom', '5.9', ['Poids estimé : ≈ 6,0 Mo — plus que la limite de 5,9 Mo', 'size-estimate is-over']],
    ['custom', '', ['Poids estimé : ≈ 6,0 Mo', 'size-estimate'], 'no usable limit'],
    ['8', null, ['Poids estimé : ≈ 6,0 Mo', 'size-estimate']],
    ['none', null, ['Poids estimé : ≈ 6,0 Mo', 'size-estimate']],
  ];
  for (const [choice, custom, expected, label] of rows) {
    await page.selectOption('#size-limit-select', choice);
    if (custom !== null) await page.fill('#custom-limit-input', custom);
    assert.deepEqual(await line(), expected, label ?? `${choice} ${custom ?? ''}`);
  }
  const look = await page.evaluate(() => {
    const estimate = document.getElementById('size-estimate');
    estimate.className = 'size-estimate is-over';
    const over = getComputedStyle(estimate).color;
    estimate.className = 'size-estimate';
    return [over, getComputedStyle(estimate).color, getComputedStyle(document.querySelector('.error')).color];
  });
  assert.equal(look[0], look[2], 'over the limit takes the danger colour');
  assert.notEqual(look[0], look[1]);
  assert.equal((await calls(page, 'estimate_output_size')).length, handled, 'a limit is no reason to estimate again');
});

test('"Créer" above the limit asks first, in the page; the user may go back or go on', async () => {
  const { page, errors } = await editor(() => 6 * MB);
  await page.selectOption('#size-limit-select', '5');
  const dialogShown = () => page.$eval('#confirm-dialog', (d) => d.open);
  const ask = async () => {
    await page.click('#export-button');
    await page.waitForSelector('#confirm-dialog[open]');
    return page.evaluate(() => ({
      title: document.getElementById('confirm-title').textContent,
      message: document.getElementById('confirm-message').textContent.replace(/\u00A0/g, ' '),
      buttons: [...document.querySelectorAll('#confirm-dialog button')].map((b) => b.textContent),
      focused: document.activeElement.id,
      modal: document.getElementById('confirm-dialog').matches(':modal'),
    }));
  };
  assert.deepEqual(await ask(), {
    title: 'Au-dessus de la limite choisie',
    message: "Le GIF pèsera environ 6,0 Mo, plus que la limite de 5 Mo. « Ajuster les réglages » peut l'alléger.",
    buttons: ['Revenir aux réglages', 'Créer quand même'],
    focused: 'confirm-refuse',
    modal: true,
  });
  await page.click('#confirm-refuse');
  assert.equal(await dialogShown(), false);
  await ask();
  await page.keyboard.press('Escape');
  await page.waitForFunction(() => !document.getElementById('confirm-dialog').open);
  await sleep(100);
  assert.equal((await calls(page, 'dialog_save')).length, 0, 'going back writes nothing');
  assert.equal(await isHidden(page, '#edit-view'), false);

  await page.click('#tab-apng');
  await page.waitForFunction(() => window.__zafroFake.calls
    .some((c) => c.cmd === 'estimate_output_size' && c.args.options.format === 'apng'));
  const [apng] = (await calls(page, 'estimate_output_size')).slice(-1);
  await settle(page, apng.index, { result: 6 * MB });
  await page.waitForFunction(() => document.getElementById('size-estimate').textContent.startsWith('Poids'));
  assert.match((await ask()).message, /^L'APNG pèsera environ 6,0 Mo/);
  await page.click('#confirm-accept');
  const [dialog] = await waitForCalls(page, 'dialog_save', 1);
  await settle(page, dialog.index, { result: '/tmp/sortie.png' });
  await waitForCalls(page, 'export_animation', 1);

  // Under the limit, nothing to ask.
  const { page: under } = await editor(() => 4 * MB);
  await under.selectOption('#size-limit-select', '5');
  await under.click('#export-button');
  await waitForCalls(under, 'dialog_save', 1);
  assert.equal(await under.$eval('#confirm-dialog', (d) => d.open), false);
  assert.deepEqual(errors, []);
});

test('"Créer" while the estimate is on its way waits for it before it asks or goes on', async () => {
  const { page } = await editor(() => 4 * MB);
  await page.selectOption('#size-limit-select', '5');
  for (const [bytes, asks] of [[6 * MB, true], [3 * MB, false]]) {
    const before = (await calls(page, 'estimate_output_size')).length;
    const dialogs = (await calls(page, 'dialog_save')).length;
    await setControl(page, '#fps-range', bytes > 5 * MB ? 20 : 10);
    await page.click('#export-button');
    const [pending] = (await waitForCalls(page, 'estimate_output_size', before + 1)).slice(-1);
    await sleep(100);
    assert.equal(await page.$eval('#confirm-dialog', (d) => d.open), false, 'nothing to tell before the weight is known');
    assert.equal((await calls(page, 'dialog_save')).length, dialogs, 'nor to write');
    await settle(page, pending.index, { result: bytes });
    if (asks) {
      await page.waitForSelector('#confirm-dialog[open]');
      assert.match(await text(page, '#confirm-message'), /^Le GIF pèsera environ 6,0 Mo, plus que la limite de 5 Mo/);
      await page.click('#confirm-refuse');
    } else {
      const [dialog] = (await waitForCalls(page, 'dialog_save', dialogs + 1)).slice(-1);
      await settle(page, dialog.index, { result: null });
    }
  }
});
