// Fitting the output under a size limit: which settings to estimate next, and the search that asks for them.
import { isSuperseded } from './latest-wins.js';

// No DOM: the estimator is handed in, so node drives this against a fake or the real command host.

export const FIT_MARGIN = 0.95;
export const FIT_MIN_WIDTH = 120;
export const FIT_MIN_FPS = 8;
export const FIT_MIN_COLORS = 32;
export const FIT_COLOR_STEP = 16;
export const FIT_MAX_TRIES = 8;
// An estimate the editor's own newer estimate superseded is asked again, a few times at most.
export const FIT_SUPERSEDED_RETRIES = 3;
export const FIT_INTERRUPTED_TEXT = "L'estimation a été interrompue par une autre : réessayez.";
// A try aims a little under the target so the model's error rarely overshoots it; a fit that lands above
// FIT_GOOD of the target is kept, a smaller one is worth one more try between it and the last miss.
const FIT_AIM = 0.96;
const FIT_GOOD = 0.9;

// The settings the search may lower, in order: width first, then frame rate, then (GIF only) colours. Each
// step along the path makes one setting one unit smaller (a width two pixels, so every width it picks is even
// as video encoders and players want it), so the path runs from the user's settings (index 0) to the smallest
// allowed (index `last`).
export function fitPath(options) {
  const width = Math.round(options.width);
  const fps = Math.round(options.fps);
  const colors = Math.round(options.colors);
  const gif = options.format === 'gif';
  // The even widths below the user's, down to the floor (itself even).
  const firstEven = width % 2 === 0 ? width - 2 : width - 1;
  const widthSteps = firstEven >= FIT_MIN_WIDTH ? (firstEven - FIT_MIN_WIDTH) / 2 + 1 : 0;
  const fpsSteps = Math.max(fps - FIT_MIN_FPS, 0);
  const colorSteps = gif ? Math.max(Math.floor((colors - FIT_MIN_COLORS) / FIT_COLOR_STEP), 0) : 0;
  return { width, fps, colors, gif, widthSteps, fpsSteps, colorSteps, last: widthSteps + fpsSteps + colorSteps };
}

function evenWidthAt(path, step) {
  const firstEven = path.width % 2 === 0 ? path.width - 2 : path.width - 1;
  return firstEven - 2 * (step - 1);
}

export function settingsAt(path, index) {
  const i = Math.min(Math.max(index, 0), path.last);
  const widthStep = Math.min(i, path.widthSteps);
  const fpsStep = Math.min(i - widthStep, path.fpsSteps);
  const colorStep = i - widthStep - fpsStep;
  return {
    width: widthStep === 0 ? path.width : evenWidthAt(path, widthStep),
    fps: path.fps - fpsStep,
    colors: path.colors - colorStep * FIT_COLOR_STEP,
  };
}

// Size relative to the user's settings: pixels per frame go with width², frames with the frame rate, and a
// GIF's bits per pixel roughly with log2 of its palette.
export function modelAt(path, index) {
  const s = settingsAt(path, index);
  let m = (s.width / path.width) ** 2 * (s.fps / Math.max(path.fps, 1));
  if (path.gif && path.colors > 2) m *= Math.log2(s.colors) / Math.log2(path.colors);
  return m;
}

// The first index whose model is at most m (the model falls along the path).
function indexForModel(path, m) {
  let lo = 0;
  let hi = path.last;
  if (modelAt(path, hi) > m) return hi;
  while (lo < hi) {
    const mid = Math.floor((lo + hi) / 2);
    if (modelAt(path, mid) <= m) hi = mid;
    else lo = mid + 1;
  }
  return lo;
}

// Of the tries so far (index → estimated bytes): the smallest index that fits (`under`) and the largest index
// before it that does not (`over`). Sizes that jump make the data non-monotone; only this bracket matters.
export function bracket(tries, target) {
  let under = null;
  for (const [index, size] of tries) if (size <= target && (under === null || index < under)) under = index;
  let over = null;
  for (const [index, size] of tries) {
    if (size > target && (under === null || index < under) && (over === null || index > over)) over = index;
  }
  return { under, over };
}

// How size follows the model between two tries, as an exponent in log-log; 1 is the model itself.
function slope(path, tries, a, b) {
  const dm = Math.log(modelAt(path, b)) - Math.log(modelAt(path, a));
  const ds = Math.log(tries.get(b)) - Math.log(tries.get(a));
  if (!Number.isFinite(dm) || !Number.isFinite(ds) || dm === 0 || ds === 0) return 1;
  return Math.min(Math.max(ds / dm, 0.3), 3);
}

// The next index to estimate, or a decision: { index } | { done: 'fit', index } | { done: 'impossible' }.
export function nextStep(path, tries, target) {
  const { under, over } = bracket(tries, target);
  const count = tries.size;
  if (under !== null) {
    const room = over === null ? under > 0 : under - over > 1;
    if (tries.get(under) >= FIT_GOOD * target || !room || count >= FIT_MAX_TRIES) return { done: 'fit', index: under };
  } else {
    if (over === path.last) return { done: 'impossible' };
    // The last try left always answers whether anything fits at all.
    if (count >= FIT_MAX_TRIES - 1) return { index: path.last };
  }
  let k = 1;
  let from = over;
  if (over !== null && under !== null) {
    k = slope(path, tries, over, under);
  } else if (over !== null) {
    const misses = [...tries.keys()].filter((i) => i < over).sort((a, b) => b - a);
    if (misses.length > 0) k = slope(path, tries, misses[0], over);
  } else {
    from = under;
  }
  const aim = FIT_AIM * target;
  const m = Math.exp(Math.log(modelAt(path, from)) + (Math.log(aim) - Math.log(tries.get(from))) / k);
  let index = indexForModel(path, m);
  const low = over === null ? 0 : over + 1;
  const high = under === null ? path.last : under - 1;
  index = Math.min(Math.max(index, low), high);
  return { index };
}

export function optionsAt(options, path, index) {
  return { ...options, ...settingsAt(path, index) };
}

// Searches the largest settings whose estimate is at most FIT_MARGIN of `limit` bytes, keeping the selection
// and the format. `estimate(options)` answers bytes (or rejects with a text); `known`, when given, is the
// estimate of `options` themselves, already at hand; `onTry(n)` is told before the n-th estimate it asks;
// `stopped()` is asked after each one. Answers
// { outcome: 'fit' | 'impossible' | 'stopped' | 'failed', options, size, tries, error }, `tries` counting the
// estimates asked.
export async function fitToLimit({ options, limit, estimate, known = null, onTry = () => {}, stopped = () => false }) {
  const path = fitPath(options);
  const target = FIT_MARGIN * limit;
  const tries = new Map();
  let asked = 0;
  if (Number.isFinite(known) && known >= 0) tries.set(0, known);
  for (;;) {
    const step = tries.size === 0 ? { index: 0 } : nextStep(path, tries, target);
    if (step.done === 'fit') {
      return { outcome: 'fit', options: optionsAt(options, path, step.index), size: tries.get(step.index), tries: asked };
    }
    if (step.done === 'impossible') {
      return { outcome: 'impossible', options: optionsAt(options, path, path.last), size: tries.get(path.last), tries: asked };
    }
    asked += 1;
    onTry(asked);
    let size;
    for (let retries = 0; ; retries += 1) {
      try {
        size = Number(await estimate(optionsAt(options, path, step.index)));
        break;
      } catch (error) {
        if (stopped()) return { outcome: 'stopped', tries: asked };
        if (!isSuperseded(error)) return { outcome: 'failed', error: String(error), tries: asked };
        if (retries === FIT_SUPERSEDED_RETRIES) return { outcome: 'failed', error: FIT_INTERRUPTED_TEXT, tries: asked };
      }
    }
    if (!Number.isFinite(size) || size < 0) return { outcome: 'failed', error: String(size), tries: asked };
    tries.set(step.index, size);
    if (stopped()) return { outcome: 'stopped', tries: asked };
  }
}
