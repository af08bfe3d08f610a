import { test } from 'node:test';
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { browserSuite, dropVideo, setAnswer, setControl, waitForCalls } from './harness.js';

const suite = browserSuite();

// Where the editor's main controls are, in viewport pixels.
function layoutFacts(page) {
  return page.evaluate(() => {
    const $ = (s) => document.querySelector(s);
    const box = (s) => {
      const r = $(s).getBoundingClientRect();
      return { left: r.left, right: r.right, top: r.top, bottom: r.bottom, width: r.width, height: r.height };
    };
    const button = $('#export-button').getBoundingClientRect();
    const hit = document.elementFromPoint(button.left + button.width / 2, button.top + button.height / 2);
    const body = $('.settings-body');
    return {
      viewport: { width: innerWidth, height: innerHeight },
      button: box('#export-button'),
      buttonHit: hit === $('#export-button'),
      summary: box('.output-summary'),
      estimate: box('#size-estimate'),
      dims: box('#output-dims'),
      overflows: body.scrollHeight > body.clientHeight,
      scrollbar: body.offsetWidth - body.clientWidth,
      docHeight: document.documentElement.scrollHeight,
      trim: ['#start-input', '#set-start', '#play-button', '#playhead-time', '#render-toggle', '#set-end', '#end-input']
        .map((s) => box(s)),
      groups: [...document.querySelectorAll('.trim-group')].map((g) => {
        const r = g.getBoundingClientRect();
        return { left: r.left, right: r.right, top: r.top, bottom: r.bottom };
      }),
      name: { title: $('#file-name').title, text: $('#file-name').textContent },
    };
  });
}

const inside = (b, v) => b.left >= 0 && b.top >= 0 && b.right <= v.width + 0.5 && b.bottom <= v.height + 0.5;

test('summary, estimate and export button in view and clickable at every size, tab and scheme', async () => {
  const name = `${'une-vidéo-au-nom-vraiment-très-long-'.repeat(4)}fin.webm`;
  for (const [width, height] of [[760, 600], [800, 600], [960, 720], [1600, 1200]]) {
    for (const colorScheme of ['light', 'dark']) {
      const { page, errors } = await suite.open({ viewport: { width, height }, colorScheme });
      await setAnswer(page, 'estimate_output_size', { result: 2516582 });
      await dropVideo(page, join(suite.fixtures.dir, name));
      for (const tab of ['gif', 'apng']) {
        const label = `${width}×${height} ${colorScheme} ${tab}`;
        await page.click(`#tab-${tab}`);
        await page.waitForFunction(() => document.getElementById('size-estimate').textContent.startsWith('Poids'));
        const facts = await layoutFacts(page);
        assert.ok(inside(facts.button, facts.viewport), `${label}: button at ${JSON.stringify(facts.button)}`);
        assert.ok(facts.buttonHit, `${label}: nothing covers the button`);
        for (const part of ['summary', 'estimate', 'dims']) {
          assert.ok(inside(facts[part], facts.viewport), `${label}: ${part} at ${JSON.stringify(facts[part])}`);
          assert.ok(facts[part].height > 0, `${label}: ${part} has room`);
        }
        assert.ok(facts.summary.bottom <= facts.button.top, `${label}: the summary sits above the button`);
        assert.ok(facts.docHeight <= height, `${label}: the page does not scroll`);
        if (facts.overflows) assert.ok(facts.scrollbar > 0, `${label}: the settings show a scroll bar`);
        // The trim row keeps its order: start controls, playback, end controls, left to right on one band.
        const [g1, g2, g3] = facts.groups;
        assert.ok(g1.right <= g2.left && g2.right <= g3.left, `${label}: groups ${JSON.stringify(facts.groups)}`);
        assert.ok(g1.top < g3.bottom && g3.top < g1.bottom && g2.top < g1.bottom, `${label}: one band`);
        for (const b of facts.trim) assert.ok(inside(b, facts.viewport), `${label}: a trim control is cut`);
        assert.equal(facts.name.title, name, `${label}: the whole name on hover`);
      }
      await page.click('#export-button', { trial: true });
      await page.click('#export-button');
      await waitForCalls(page, 'dialog_save', 1);
      assert.deepEqual(errors, []);
    }
  }
});

test('at the smallest size the settings scroll with a visible bar and the button stays put', async () => {
  const { page } = await suite.open({ viewport: { width: 760, height: 600 } });
  await dropVideo(page, suite.fixtures.clip);
  await page.click('#tab-apng');
  const before = await layoutFacts(page);
  assert.equal(before.overflows, true, 'the APNG settings are taller than the column at 600 px');
  assert.ok(before.scrollbar >= 6, `scroll bar ${before.scrollbar}px wide`);
  await page.$eval('.settings-body', (e) => e.scrollTo(0, e.scrollHeight));
  const after = await layoutFacts(page);
  assert.deepEqual(after.button, before.button);
  assert.equal(await page.$eval('.settings-body', (e) => e.scrollTop > 0), true);
  assert.equal(await page.evaluate(() => window.scrollY), 0);
});

// Everything in the settings column that sticks out of it or is cut, and how the column scrolls.
function settingsFit(page) {
  return page.evaluate(() => {
    const column = document.querySelector('.settings');
    const body = document.querySelector('.settings-body');
    const style = getComputedStyle(column);
    const inner = column.getBoundingClientRect();
    const left = inner.left + parseFloat(style.borderLeftWidth);
    const right = inner.right;
    const label = (e) => e.id || `${e.tagName.toLowerCase()}.${e.className}`;
    const out = [];
    for (const e of column.querySelectorAll('*')) {
      if (!e.checkVisibility()) continue;
      const r = e.getBoundingClientRect();
      if (r.width === 0) continue;
      if (r.left < left - 0.5 || r.right > right + 0.5) out.push(`${label(e)} ${r.left.toFixed(1)}…${r.right.toFixed(1)}`);
    }
    const clipped = [];
    for (const select of column.querySelectorAll('select')) {
      if (!select.checkVisibility()) continue;
      const shown = select.getBoundingClientRect().width;
      const before = select.style.cssText;
      // Its width with only the chosen option's text to hold.
      const chosen = select.selectedOptions[0];
      const others = [...select.options].filter((o) => o !== chosen);
      for (const o of others) o.hidden = true;
      select.style.width = 'max-content';
      const wanted = select.getBoundingClientRect().width;
      select.style.cssText = before;
      for (const o of others) o.hidden = false;
      if (wanted > shown + 0.5) clipped.push(`${select.id}: "${chosen.textContent}" wants ${wanted}px, has ${shown}px`);
    }
    return {
      out,
      clipped,
      sideways: body.scrollWidth - body.clientWidth,
      page: document.documentElement.scrollWidth - innerWidth,
      column: column.scrollWidth - column.clientWidth,
    };
  });
}

test('no sideways scroll and no cut control in the settings, at every size from 760 × 600, both formats and schemes', async () => {
  const sizes = [[760, 600], [800, 600], [960, 720], [1024, 768], [1280, 800], [760, 1000], [1920, 1080]];
  for (const [width, height] of sizes) {
    for (const colorScheme of ['light', 'dark']) {
      const { page, errors } = await suite.open({ viewport: { width, height }, colorScheme });
      await setAnswer(page, 'estimate_output_size', { result: 12 * 1048576 });
      await dropVideo(page, suite.fixtures.clip, { duration: 20, width: 320, height: 180, fps: 25, hasAlpha: true, alphaUnsupported: false });
      // The widest state each control can take: long options chosen, every optional row and line shown.
      await page.selectOption('#width-select', 'custom');
      await page.selectOption('#size-limit-select', 'custom');
      await page.fill('#custom-limit-input', '2.5');
      await page.selectOption('#dither-select', 'floyd_steinberg');
      // The APNG panel is hidden yet: its selects as a change sets them.
      await setControl(page, '#apng-colors-select', 'palette', 'change');
      await setControl(page, '#apng-compression-select', 'compact', 'change');
      for (const tab of ['gif', 'apng']) {
        const label = `${width}×${height} ${colorScheme} ${tab}`;
        await page.click(`#tab-${tab}`);
        await page.waitForFunction(() => document.getElementById('size-estimate').textContent.startsWith('Poids'));
        const fit = await settingsFit(page);
        assert.deepEqual(fit.out, [], `${label}: sticks out of the column`);
        assert.deepEqual(fit.clipped, [], `${label}: a select is cut`);
        assert.ok(fit.sideways <= 0 && fit.page <= 0 && fit.column <= 0, `${label}: scrolls sideways ${JSON.stringify(fit)}`);
      }
      assert.deepEqual(errors, []);
      await page.context().close();
    }
  }
});

test('the GIF transparency notice is in view as a transparent video opens, at the smallest size too', async () => {
  for (const [width, height] of [[760, 600], [960, 720]]) {
    const { page } = await suite.open({ viewport: { width, height } });
    await dropVideo(page, suite.fixtures.clip, { ...{ duration: 4, width: 320, height: 180, fps: 25 }, hasAlpha: true });
    const where = await page.evaluate(() => {
      const body = document.querySelector('.settings-body').getBoundingClientRect();
      const notice = document.getElementById('gif-alpha-hint').getBoundingClientRect();
      return { body: [body.top, body.bottom], notice: [notice.top, notice.bottom], scrolled: document.querySelector('.settings-body').scrollTop };
    });
    assert.equal(where.scrolled, 0);
    assert.ok(where.notice[0] >= where.body[0] && where.notice[1] <= where.body[1], `${width}×${height}: ${JSON.stringify(where)}`);
    // Scrolled down past it, to APNG and back: the notice comes into view again.
    await page.selectOption('#width-select', 'custom');
    const scrolled = await page.$eval('.settings-body', (e) => {
      e.scrollTo(0, e.scrollHeight);
      return e.scrollTop;
    });
    assert.ok(scrolled > 0, `${width}×${height}: the GIF settings scroll`);
    await page.click('#tab-apng');
    await page.click('#tab-gif');
    const again = await page.evaluate(() => {
      const body = document.querySelector('.settings-body').getBoundingClientRect();
      const notice = document.getElementById('gif-alpha-hint').getBoundingClientRect();
      return notice.top >= body.top && notice.bottom <= body.bottom;
    });
    assert.ok(again, `${width}×${height}: the notice after the tab change`);
  }
});

test('the size limit list is never narrower than its longest choice, at the smallest window too', async () => {
  for (const [width, height] of [[760, 600], [960, 720]]) {
    const { page } = await suite.open({ viewport: { width, height } });
    await dropVideo(page, suite.fixtures.clip);
    const fit = await page.evaluate(() => {
      const select = document.getElementById('size-limit-select');
      const style = getComputedStyle(select);
      const context = document.createElement('canvas').getContext('2d');
      context.font = `${style.fontWeight} ${style.fontSize} ${style.fontFamily}`;
      const longest = Math.max(...[...select.options].map((o) => context.measureText(o.textContent).width));
      const room = select.clientWidth - parseFloat(style.paddingLeft) - parseFloat(style.paddingRight);
      return { longest, room };
    });
    // The list's arrow takes about 16 px of the room.
    assert.ok(fit.longest <= fit.room - 16, `${width}×${height}: ${JSON.stringify(fit)}`);
  }
});
