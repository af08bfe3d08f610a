// Pure shape arithmetic: the crop in the video's own pixels and as the finished animation shows it (after the
// turn and the mirror), the aspect presets, the animation's frame count, and the shape fields of the options.

export const MIN_CROP = 16;
export const SPEEDS = [0.25, 0.5, 0.75, 1, 1.25, 1.5, 2, 3, 4];
export const CROP_RATIOS = { '1:1': 1, '4:5': 4 / 5, '9:16': 9 / 16, '16:9': 16 / 9 };
// "Répétitions": the select's value is the loopCount sent (N more times after the first play).
export const REPEATS = [['0', 'En boucle'], ['-1', 'Une fois'], ['1', '2 fois'], ['2', '3 fois'], ['4', '5 fois']];

export const DEFAULT_SHAPE = Object.freeze({
  crop: null, rotate: 0, flip: 'none', speed: 1, playback: 'forward', endPause: 0,
});

const quarter = (rotate) => rotate === 90 || rotate === 270;

// The frame as the animation shows it: a quarter turn swaps the sides.
export function shownSize(width, height, rotate) {
  return quarter(rotate) ? { width: height, height: width } : { width, height };
}

// A point of a w × h picture turned clockwise by `rotate` degrees (corners, so edges map to edges).
function turnPoint(x, y, w, h, rotate) {
  if (rotate === 90) return [h - y, x];
  if (rotate === 180) return [w - x, h - y];
  if (rotate === 270) return [y, w - x];
  return [x, y];
}

function rectFromCorners([x1, y1], [x2, y2]) {
  const x = Math.min(x1, x2);
  const y = Math.min(y1, y2);
  return { x, y, width: Math.abs(x2 - x1), height: Math.abs(y2 - y1) };
}

function mirror(rect, w, h, flip) {
  if (flip === 'horizontal') return { ...rect, x: w - rect.x - rect.width };
  if (flip === 'vertical') return { ...rect, y: h - rect.y - rect.height };
  return rect;
}

// A rectangle of the video (w × h) as the finished animation shows it.
export function toShown(rect, w, h, rotate, flip) {
  const a = turnPoint(rect.x, rect.y, w, h, rotate);
  const b = turnPoint(rect.x + rect.width, rect.y + rect.height, w, h, rotate);
  const shown = shownSize(w, h, rotate);
  return mirror(rectFromCorners(a, b), shown.width, shown.height, flip);
}

// The inverse of toShown: a rectangle of the shown frame in the video's own pixels.
export function toSource(rect, w, h, rotate, flip) {
  const shown = shownSize(w, h, rotate);
  const unmirrored = mirror(rect, shown.width, shown.height, flip);
  const back = (360 - rotate) % 360;
  const a = turnPoint(unmirrored.x, unmirrored.y, shown.width, shown.height, back);
  const b = turnPoint(unmirrored.x + unmirrored.width, unmirrored.y + unmirrored.height, shown.width, shown.height, back);
  return rectFromCorners(a, b);
}

// Whole pixels, at least MIN_CROP a side (or the whole side when the frame is smaller), inside w × h.
export function clampRect(rect, w, h) {
  const width = Math.min(w, Math.max(Math.min(MIN_CROP, w), Math.round(rect.width)));
  const height = Math.min(h, Math.max(Math.min(MIN_CROP, h), Math.round(rect.height)));
  const x = Math.min(Math.max(0, Math.round(rect.x)), w - width);
  const y = Math.min(Math.max(0, Math.round(rect.y)), h - height);
  return { x, y, width, height };
}

// The largest centred rectangle of `ratio` (width ÷ height) inside w × h.
export function presetRect(ratio, w, h) {
  let width = w;
  let height = Math.round(w / ratio);
  if (height > h) {
    height = h;
    width = Math.round(h * ratio);
  }
  return clampRect({ x: (w - width) / 2, y: (h - height) / 2, width, height }, w, h);
}

// The rectangle moved by (dx, dy), kept inside w × h without changing its size.
export function moveRect(rect, dx, dy, w, h) {
  return clampRect({ ...rect, x: rect.x + dx, y: rect.y + dy }, w, h);
}

// The rectangle with the edges named in `handle` ("n", "se", …) dragged by (dx, dy); with `ratio`, the shape
// is kept (the width leads, the height follows) and the corner opposite the handle stays put.
export function resizeRect(rect, handle, dx, dy, w, h, ratio = null) {
  let left = rect.x;
  let top = rect.y;
  let right = rect.x + rect.width;
  let bottom = rect.y + rect.height;
  const min = (side) => Math.min(MIN_CROP, side);
  if (handle.includes('w')) left = Math.min(Math.max(0, left + dx), right - min(w));
  if (handle.includes('e')) right = Math.max(Math.min(w, right + dx), left + min(w));
  if (handle.includes('n')) top = Math.min(Math.max(0, top + dy), bottom - min(h));
  if (handle.includes('s')) bottom = Math.max(Math.min(h, bottom + dy), top + min(h));
  if (ratio) {
    const horizontal = handle.includes('e') || handle.includes('w');
    let width = right - left;
    let height = bottom - top;
    if (horizontal) height = width / ratio;
    else width = height * ratio;
    // Kept inside the frame from the fixed corner.
    const maxWidth = handle.includes('w') ? right : w - left;
    const maxHeight = handle.includes('n') ? bottom : h - top;
    const fit = Math.min(1, maxWidth / width, maxHeight / height);
    width *= fit;
    height *= fit;
    if (handle.includes('w')) left = right - width;
    else right = left + width;
    if (handle.includes('n')) top = bottom - height;
    else bottom = top + height;
    if (!handle.includes('n') && !handle.includes('s')) {
      // A side handle: the height grows around the middle.
      const middle = (rect.y + rect.y + rect.height) / 2;
      top = Math.min(Math.max(0, middle - height / 2), h - height);
      bottom = top + height;
    }
    if (!horizontal) {
      const middle = (rect.x + rect.x + rect.width) / 2;
      left = Math.min(Math.max(0, middle - width / 2), w - width);
      right = left + width;
    }
  }
  return clampRect({ x: left, y: top, width: right - left, height: bottom - top }, w, h);
}

// The size of the shown picture the settings keep: the crop's (or the whole frame's), turned.
export function shapedSize(shape, videoInfo) {
  const crop = shape.crop ?? { width: videoInfo.width, height: videoInfo.height };
  return shownSize(crop.width, crop.height, shape.rotate);
}

// Frames the animation holds: the selection at its speed, and for a bounce back again without the two turns.
export function animationFrames(start, end, fps, shape) {
  const forward = Math.max(1, Math.round(Number((((end - start) / shape.speed) * fps).toPrecision(12))));
  return shape.playback === 'bounce' ? Math.max(1, 2 * forward - 2) : forward;
}

// Seconds one play of the animation lasts: its frames at `fps`, then the pause on the last one.
export function animationSeconds(start, end, fps, shape) {
  return animationFrames(start, end, fps, shape) / fps + (shape.endPause ?? 0);
}

// The shape fields of the options: only those that differ from playing the whole frame forward once, so
// the options of an unshaped clip stay what they always were.
export function shapeOptions(shape) {
  const fields = {};
  if (shape.crop) fields.crop = { ...shape.crop };
  if (shape.rotate) fields.rotate = shape.rotate;
  if (shape.flip !== 'none') fields.flip = shape.flip;
  if (shape.speed !== 1) fields.speed = shape.speed;
  if (shape.playback !== 'forward') fields.playback = shape.playback;
  if (shape.endPause > 0) fields.endPause = shape.endPause;
  return fields;
}

// The stage's CSS transform for the turn and the mirror, scaled by `fit` so a quarter-turned picture stays
// inside the stage.
export function stageTransform(rotate, flip, fit = 1) {
  if (!rotate && flip === 'none') return '';
  const sx = (flip === 'horizontal' ? -1 : 1) * fit;
  const sy = (flip === 'vertical' ? -1 : 1) * fit;
  return `scale(${sx}, ${sy}) rotate(${rotate}deg)`;
}

// How much a picture of w × h contained in a W × H box must be scaled once turned to stay contained.
export function turnedFit(w, h, W, H, rotate) {
  if (!quarter(rotate) || !w || !h || !W || !H) return 1;
  const straight = Math.min(W / w, H / h);
  const turned = Math.min(W / h, H / w);
  return turned / straight;
}
