import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  FIT_INTERRUPTED_TEXT, FIT_MARGIN, FIT_MAX_TRIES, FIT_MIN_COLORS, FIT_MIN_FPS, FIT_MIN_WIDTH, FIT_SUPERSEDED_RETRIES,
  fitPath, fitToLimit, settingsAt,
} from '../../src/fit.js';

const MB = 1048576;

// A 1080p selection of 6 s as the editor would send it.
const BASE = {
  input: '/clips/a.mp4', format: 'gif', start: 2, end: 8, fps: 15, width: 1920, loopCount: 0, colors: 256,
  dither: 'sierra2_4a', keepAlpha: false, apngPalette: false, apngCompact: false,
};

// A fake estimator that records every call.
function estimator(size) {
  const calls = [];
  const estimate = async (options) => {
    calls.push(options);
    return Math.round(size(options));
  };
  return { calls, estimate };
}

// Bytes as an encoder gives them: a fixed header and a first frame, then per-frame pixels, GIF bits per pixel.
const modelSize = (scale) => (o) => {
  const frames = o.fps * (o.end - o.start);
  const bits = o.format === 'gif' ? Math.log2(o.colors) / 8 : 1;
  return 2000 + scale * o.width * (o.width * 9 / 16) * frames * bits;
};

// What a one-unit-larger step of the setting the search stopped on would have given.
function nextLarger(found, original) {
  if (found.width < original.width) return { ...found, width: Math.min(found.width + 2, original.width) };
  if (found.fps < original.fps) return { ...found, fps: found.fps + 1 };
  return { ...found, colors: found.colors + 16 };
}

test('the path lowers width, then frame rate, then colours, never below their floors', () => {
  const path = fitPath(BASE);
  assert.deepEqual(settingsAt(path, 0), { width: 1920, fps: 15, colors: 256 });
  assert.deepEqual(settingsAt(path, path.widthSteps), { width: FIT_MIN_WIDTH, fps: 15, colors: 256 });
  assert.deepEqual(settingsAt(path, path.widthSteps + 1), { width: FIT_MIN_WIDTH, fps: 14, colors: 256 });
  assert.deepEqual(settingsAt(path, path.last), { width: FIT_MIN_WIDTH, fps: FIT_MIN_FPS, colors: FIT_MIN_COLORS });
  // APNG has no palette to lower; settings already below a floor stay where they are.
  const apng = fitPath({ ...BASE, format: 'apng' });
  assert.deepEqual(settingsAt(apng, apng.last), { width: FIT_MIN_WIDTH, fps: FIT_MIN_FPS, colors: 256 });
  const small = fitPath({ ...BASE, width: 100, fps: 6, colors: 16 });
  assert.equal(small.last, 0);
  assert.deepEqual(settingsAt(small, 5), { width: 100, fps: 6, colors: 16 });
});

test('every width the path picks is even, from an even or an odd width of the user', () => {
  for (const width of [1920, 1921, 601, 600, 121, 122, 119]) {
    const path = fitPath({ ...BASE, width });
    assert.equal(settingsAt(path, 0).width, width, `${width}: the user's own width first`);
    const widths = [];
    for (let i = 1; i <= path.widthSteps; i++) widths.push(settingsAt(path, i).width);
    assert.ok(widths.every((w) => w % 2 === 0 && w >= FIT_MIN_WIDTH && w < width), `${width}: ${widths.slice(0, 4)}…`);
    // Two pixels a step: none skipped, none repeated.
    assert.ok(widths.every((w, i) => i === 0 || widths[i - 1] - w === 2), `${width}`);
    if (width > FIT_MIN_WIDTH) assert.equal(widths.at(-1), FIT_MIN_WIDTH, `${width}: down to the floor`);
    else assert.equal(path.widthSteps, 0, `${width}: nothing below the floor`);
  }
});

test('sizes that follow the model: the largest settings under the limit in 2 to 4 estimates', async () => {
  const rows = [
    // label, base options, bytes per pixel-frame, limit
    ['1080p GIF to 10 Mo', BASE, 0.3, 10 * MB],
    ['1080p GIF to 5 Mo', BASE, 0.3, 5 * MB],
    ['1080p GIF to 1 Mo', BASE, 0.3, 1 * MB],
    ['720p GIF at 30 i/s to 8 Mo', { ...BASE, width: 1280, fps: 30 }, 0.08, 8 * MB],
    ['1080p APNG to 25 Mo', { ...BASE, format: 'apng' }, 0.3, 25 * MB],
  ];
  for (const [label, base, scale, limit] of rows) {
    const fake = estimator(modelSize(scale));
    const result = await fitToLimit({ options: base, limit, estimate: fake.estimate });
    assert.equal(result.outcome, 'fit', label);
    assert.ok(result.tries >= 2 && result.tries <= 4, `${label}: ${result.tries} estimates`);
    assert.equal(fake.calls.length, result.tries, label);
    assert.ok(result.size <= FIT_MARGIN * limit, `${label}: ${result.size} over the target`);
    assert.ok(result.size >= 0.85 * FIT_MARGIN * limit, `${label}: ${result.size} is far below what fits`);
    assert.equal(result.size, Math.round(modelSize(scale)(result.options)), `${label}: the size is the found settings'`);
    // Lowering the width was enough: frame rate and colours are the user's.
    assert.equal(result.options.fps, base.fps, label);
    assert.equal(result.options.colors, base.colors, label);
    assert.ok(result.options.width < base.width && result.options.width >= FIT_MIN_WIDTH, label);
    // Selection, format and everything else are kept.
    const { width, fps, colors, ...rest } = result.options;
    const { width: w0, fps: f0, colors: c0, ...kept } = base;
    assert.deepEqual(rest, kept, label);
  }
});

test('an estimate of the user settings already at hand is not asked again', async () => {
  const size = modelSize(0.3);
  const fake = estimator(size);
  const result = await fitToLimit({ options: BASE, limit: 5 * MB, estimate: fake.estimate, known: size(BASE) });
  assert.equal(result.outcome, 'fit');
  assert.equal(result.tries, fake.calls.length);
  assert.ok(result.tries >= 1 && result.tries <= 3, `${result.tries}`);
  assert.ok(fake.calls.every((o) => o.width < BASE.width), 'the user settings are not estimated');
  // Already under the limit: no estimate at all.
  const none = estimator(size);
  const met = await fitToLimit({ options: BASE, limit: 100 * MB, estimate: none.estimate, known: 60 * MB });
  assert.deepEqual([met.outcome, met.tries, met.size, none.calls.length], ['fit', 0, 60 * MB, 0]);
  assert.deepEqual(met.options, BASE);
});

test('a limit the user settings already meet takes one estimate and changes nothing', async () => {
  const fake = estimator(() => 3 * MB);
  const result = await fitToLimit({ options: BASE, limit: 10 * MB, estimate: fake.estimate });
  assert.equal(result.outcome, 'fit');
  assert.equal(result.tries, 1);
  assert.deepEqual(result.options, BASE);
  assert.equal(result.size, 3 * MB);
});

test('when the smallest width is not enough the frame rate goes down, then the colours', async () => {
  // 2 Mo at 120 px, 15 i/s, 256 colours; a limit that needs both lower frame rate and fewer colours.
  const fake = estimator(modelSize(2 * MB / (120 * 67.5 * 90)));
  const at = (settings) => modelSize(2 * MB / (120 * 67.5 * 90))({ ...BASE, ...settings });
  const limit = at({ width: 120, fps: FIT_MIN_FPS, colors: 128 }) / FIT_MARGIN + 1;
  const result = await fitToLimit({ options: BASE, limit, estimate: fake.estimate });
  assert.equal(result.outcome, 'fit');
  assert.ok(result.tries <= FIT_MAX_TRIES, `${result.tries}`);
  assert.equal(result.options.width, FIT_MIN_WIDTH);
  assert.equal(result.options.fps, FIT_MIN_FPS);
  assert.ok(result.options.colors >= FIT_MIN_COLORS && result.options.colors < 256, `${result.options.colors}`);
  assert.ok(result.size <= FIT_MARGIN * limit && result.size >= 0.85 * FIT_MARGIN * limit, `${result.size}`);
});

test('sizes that jump: still under the limit, within the try budget, never the same settings twice', async () => {
  const rows = [
    // label, size of the options, limit
    ['a step down below 1000 px', (o) => (o.width >= 1000 ? 40 * MB : 0.2 * MB) * (o.width / 1000) ** 2, 10 * MB],
    ['a step up below 900 px', (o) => (o.width < 900 ? 2 : 1) * modelSize(0.3)(o), 5 * MB],
    ['noise of ±30 %', (o) => modelSize(0.3)(o) * (1 + 0.3 * Math.sin(o.width * 12.9898)), 5 * MB],
    ['flat until 300 px', (o) => (o.width > 300 ? 12 * MB : 2 * MB * (o.width / 300) ** 2), 8 * MB],
  ];
  for (const [label, size, limit] of rows) {
    const fake = estimator(size);
    const result = await fitToLimit({ options: BASE, limit, estimate: fake.estimate });
    assert.ok(result.tries <= FIT_MAX_TRIES, `${label}: ${result.tries}`);
    assert.equal(fake.calls.length, result.tries, label);
    const seen = new Set(fake.calls.map((o) => `${o.width}/${o.fps}/${o.colors}`));
    assert.equal(seen.size, fake.calls.length, `${label}: an estimate was repeated`);
    assert.equal(result.outcome, 'fit', label);
    assert.ok(result.size <= FIT_MARGIN * limit, `${label}: ${result.size}`);
    assert.equal(result.size, Math.round(size(result.options)), label);
  }
});

test('a limit that cannot be met: the smallest settings, at most 8 estimates', async () => {
  for (const base of [BASE, { ...BASE, format: 'apng' }, { ...BASE, width: 320 }]) {
    const fake = estimator(modelSize(1));
    const result = await fitToLimit({ options: base, limit: 100 * 1024, estimate: fake.estimate });
    assert.equal(result.outcome, 'impossible', base.format);
    assert.ok(result.tries <= FIT_MAX_TRIES, `${result.tries}`);
    const colors = base.format === 'gif' ? FIT_MIN_COLORS : base.colors;
    assert.deepEqual(
      { width: result.options.width, fps: result.options.fps, colors: result.options.colors },
      { width: FIT_MIN_WIDTH, fps: FIT_MIN_FPS, colors },
    );
    assert.deepEqual(fake.calls.at(-1), result.options, 'the smallest settings were estimated');
    assert.equal(result.size, Math.round(modelSize(1)(result.options)));
  }
});

test('the largest settings that fit: one unit more would not', async () => {
  const size = modelSize(0.3);
  for (const limit of [1 * MB, 2 * MB, 5 * MB, 10 * MB]) {
    const result = await fitToLimit({ options: BASE, limit, estimate: async (o) => size(o) });
    assert.equal(result.outcome, 'fit');
    // Within the accepted slack of the search: the next larger width would be over or barely under.
    assert.ok(size(nextLarger(result.options, BASE)) > 0.9 * FIT_MARGIN * limit, `${limit}`);
  }
});

test('a user change mid-search stops it at once: no further estimate, no settings', async () => {
  let stop = false;
  const fake = estimator((o) => {
    // The user moves a slider while the second estimate runs.
    if (fake.calls.length === 2) stop = true;
    return modelSize(0.2)(o);
  });
  const tries = [];
  const result = await fitToLimit({
    options: BASE, limit: 1 * MB, estimate: fake.estimate, onTry: (n) => tries.push(n), stopped: () => stop,
  });
  assert.equal(result.outcome, 'stopped');
  assert.equal(result.options, undefined);
  assert.equal(fake.calls.length, 2);
  assert.deepEqual(tries, [1, 2]);
});

test('an estimate that fails ends the search with its text', async () => {
  let n = 0;
  const result = await fitToLimit({
    options: BASE, limit: MB, estimate: async () => {
      n += 1;
      if (n === 2) throw 'Encodage de l\'extrait impossible.';
      return 50 * MB;
    },
  });
  assert.deepEqual(result, { outcome: 'failed', error: "Encodage de l'extrait impossible.", tries: 2 });
});

test('the limit in bytes from the select and the custom field', async () => {
  const { limitBytes } = await import('../../src/fit-controls.js');
  const rows = [
    // choice, custom text, bytes
    ['none', '10', null],
    ['5', '', 5 * MB],
    ['25', '1', 25 * MB],
    ['custom', '2.5', Math.round(2.5 * MB)],
    ['custom', ' 0.1 ', Math.round(0.1 * MB)],
    ['custom', '', null],
    ['custom', '0', null],
    ['custom', '-4', null],
    ['custom', 'abc', null],
  ];
  for (const [choice, custom, bytes] of rows) assert.equal(limitBytes(choice, custom), bytes, `${choice} "${custom}"`);
});

test('the fit keeps the shape of the clip and changes only width, frame rate and colours', async () => {
  const shaped = {
    ...BASE, crop: { x: 420, y: 0, width: 1080, height: 1080 }, rotate: 90, flip: 'horizontal', speed: 0.5,
    playback: 'bounce', loopCount: 2, endPause: 1.5,
  };
  const fake = estimator(modelSize(0.3));
  const result = await fitToLimit({ options: shaped, limit: 2 * MB, estimate: fake.estimate });
  assert.equal(result.outcome, 'fit');
  for (const options of [...fake.calls, result.options]) {
    const { width, fps, colors, ...rest } = options;
    const { width: w0, fps: f0, colors: c0, ...kept } = shaped;
    assert.deepEqual(rest, kept);
  }
});

// The editor's own estimate, begun while the fit runs, supersedes the fit's: asked again, never shown.
test('a superseded estimate is asked again, and after a few times fails with a French text', async () => {
  const rows = [
    ['one superseded answer', 1, 'fit'],
    ['as many as allowed', FIT_SUPERSEDED_RETRIES, 'fit'],
    ['one too many', FIT_SUPERSEDED_RETRIES + 1, 'failed'],
  ];
  for (const [label, supersedes, outcome] of rows) {
    let left = supersedes;
    const calls = [];
    const estimate = async (options) => {
      calls.push(options);
      if (left > 0) {
        left -= 1;
        throw 'superseded';
      }
      return 3 * MB;
    };
    const result = await fitToLimit({ options: BASE, limit: 10 * MB, estimate });
    assert.equal(result.outcome, outcome, label);
    assert.equal(result.tries, 1, label);
    if (outcome === 'failed') assert.equal(result.error, FIT_INTERRUPTED_TEXT, label);
    else assert.deepEqual(calls.at(-1), BASE, label);
    for (const c of calls) assert.deepEqual(c, calls[0], `${label}: the same settings asked again`);
  }
  // Any other error still ends the search at once.
  const failing = await fitToLimit({ options: BASE, limit: 10 * MB, estimate: async () => { throw 'Encodage de l\'extrait impossible.'; } });
  assert.deepEqual([failing.outcome, failing.error], ['failed', "Encodage de l'extrait impossible."]);
});
