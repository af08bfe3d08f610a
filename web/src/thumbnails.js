// The strip of pictures under the timeline: asked once per opened video (and again once the timeline's
// width settles after a resize), shown at the video's aspect when it arrives, the selection drawn over it;
// a click on it seeks there.
import { $, on, show, hide } from './dom.js';
import { convertFileSrc, invoke } from './bridge.js';

const MAX_COUNT = 200;
const MIN_HEIGHT = 16;
const MAX_HEIGHT = 512;
const RESIZE_DELAY_MS = 400;

// The request for a strip `widthPx` × `heightPx` CSS pixels on a screen of `pixelRatio`, for a video of
// `aspect` (width / height): as many pictures at that aspect as it takes to fill the width. Picture i
// stands at i × its width along the timeline, so the strip spans a little more than the video (the last
// picture is cut at the end) and `duration` is that span's length.
export function thumbnailRequest(path, duration, widthPx, heightPx, pixelRatio, aspect = 16 / 9) {
  const cell = heightPx * (aspect > 0 ? aspect : 16 / 9);
  const count = Math.min(MAX_COUNT, Math.max(1, Math.ceil(widthPx / cell - 1e-9)));
  const height = Math.min(MAX_HEIGHT, Math.max(MIN_HEIGHT, Math.round(heightPx * (pixelRatio || 1))));
  const span = Number(((duration * count * cell) / widthPx).toPrecision(12));
  return { path, duration: Math.max(duration, span), count, height };
}

// deps: seek(seconds) puts the playhead at a time of the open video.
export function initThumbnails({ seek = () => {} } = {}) {
  const el = {
    strip: $('thumb-strip'),
    image: $('thumb-strip-image'),
    before: $('thumb-shade-before'),
    after: $('thumb-shade-after'),
  };
  // Bumped by every video opened or closed, so a late strip of an earlier one is dropped.
  let generation = 0;
  let current = null;
  let resizeTimer = null;

  function clear() {
    generation += 1;
    current = null;
    hide(el.image);
    el.image.removeAttribute('src');
    el.strip.classList.remove('is-ready');
  }

  const sizeKey = () => `${el.strip.clientWidth}x${el.strip.clientHeight}`;

  async function load(path, info) {
    clear();
    const mine = generation;
    if (!(info.duration > 0)) return;
    // Measured once the editor is laid out (it may be shown right after this call).
    await new Promise((resolve) => requestAnimationFrame(resolve));
    if (mine !== generation) return;
    current = { path, info, size: sizeKey() };
    const request = thumbnailRequest(path, info.duration, el.strip.clientWidth || 640, el.strip.clientHeight || 40,
      window.devicePixelRatio, info.width / info.height);
    let strip;
    try {
      strip = await invoke('render_thumbnails', request);
    } catch {
      // No strip: the timeline works without it.
      return;
    }
    if (mine !== generation || typeof strip?.path !== 'string') return;
    el.image.src = convertFileSrc(strip.path);
    try {
      await el.image.decode();
    } catch {
      if (mine === generation) el.image.removeAttribute('src');
      return;
    }
    if (mine !== generation) return;
    show(el.image);
    el.strip.classList.add('is-ready');
  }

  // The parts outside the selection are shaded.
  function drawSelection(start, end, duration) {
    const d = duration > 0 ? duration : 1;
    const left = Math.min(100, Math.max(0, (start / d) * 100));
    const right = Math.min(100, Math.max(left, (end / d) * 100));
    el.before.style.width = `${left}%`;
    el.after.style.left = `${right}%`;
    el.after.style.width = `${100 - right}%`;
  }

  on(el.strip, 'click', (event) => {
    const box = el.strip.getBoundingClientRect();
    if (!current || !(box.width > 0)) return;
    const at = Math.min(Math.max((event.clientX - box.left) / box.width, 0), 1);
    seek(at * current.info.duration);
  });
  // A strip for another width would show other times: asked again once a resize is over.
  new ResizeObserver(() => {
    clearTimeout(resizeTimer);
    resizeTimer = setTimeout(() => {
      if (current && el.strip.clientWidth > 0 && current.size !== sizeKey()) load(current.path, current.info);
    }, RESIZE_DELAY_MS);
  }).observe(el.strip);

  return { load, clear, drawSelection };
}
