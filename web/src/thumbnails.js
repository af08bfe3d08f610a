// The strip of pictures under the timeline: asked once per opened video, shown when it arrives, the
// selection drawn over it.
import { $, show, hide } from './dom.js';
import { convertFileSrc, invoke } from './bridge.js';

// About one picture per this many pixels of timeline.
export const THUMBNAIL_SPACING_PX = 48;
const MAX_COUNT = 200;
const MIN_HEIGHT = 16;
const MAX_HEIGHT = 512;

// The request for a strip `widthPx` × `heightPx` CSS pixels on a screen of `pixelRatio`.
export function thumbnailRequest(path, duration, widthPx, heightPx, pixelRatio) {
  const count = Math.min(MAX_COUNT, Math.max(1, Math.round(widthPx / THUMBNAIL_SPACING_PX)));
  const height = Math.min(MAX_HEIGHT, Math.max(MIN_HEIGHT, Math.round(heightPx * (pixelRatio || 1))));
  return { path, duration, count, height };
}

export function initThumbnails() {
  const el = {
    strip: $('thumb-strip'),
    image: $('thumb-strip-image'),
    before: $('thumb-shade-before'),
    after: $('thumb-shade-after'),
  };
  // Bumped by every video opened or closed, so a late strip of an earlier one is dropped.
  let generation = 0;

  function clear() {
    generation += 1;
    hide(el.image);
    el.image.removeAttribute('src');
    el.strip.classList.remove('is-ready');
  }

  async function load(path, info) {
    clear();
    const mine = generation;
    if (!(info.duration > 0)) return;
    // Measured once the editor is laid out (it may be shown right after this call).
    await new Promise((resolve) => requestAnimationFrame(resolve));
    if (mine !== generation) return;
    const request = thumbnailRequest(path, info.duration, el.strip.clientWidth || 640, el.strip.clientHeight || 40,
      window.devicePixelRatio);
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

  return { load, clear, drawSelection };
}
