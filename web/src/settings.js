// Pure editor arithmetic: slider values, output size, estimate classes and the export record.
import { scaledRound, withUnit } from './format.js';
import { HEAVY_SIZE_BYTES, LONG_SELECTION_SECONDS, SLIDES_LIMIT_BYTES } from './constants.js';

export const SLIDER_STEP_SCALE = 100;
export const MIN_GAP_SECONDS = 0.1;
export const PREVIEW_END_MARGIN = 0.05;

// A value for a 0…max slider with step 0.01: clamped, snapped to the nearest step (ties up), never above max.
export function snapToSlider(value, max) {
  const top = Math.floor(Number((max * SLIDER_STEP_SCALE).toPrecision(12)));
  const steps = Math.min(Math.max(scaledRound(value, SLIDER_STEP_SCALE), 0), Math.max(top, 0));
  return steps / SLIDER_STEP_SCALE;
}

export function clampStart(value, end) {
  return Math.max(0, Math.min(value, end - MIN_GAP_SECONDS));
}

export function clampEnd(value, start, duration) {
  return Math.min(duration, Math.max(value, start + MIN_GAP_SECONDS));
}

export function fpsMaximum(fps) {
  return Math.min(30, Math.max(5, Math.round(fps)));
}

export function isLongSelection(start, end) {
  return scaledRound(end - start, SLIDER_STEP_SCALE) > LONG_SELECTION_SECONDS * SLIDER_STEP_SCALE;
}

export const MIN_WIDTH = 16;
export const MAX_WIDTH = 3840;

// The custom field's number, NaN when it holds none (customWidthBad: the field's own "not a number" flag).
function typedWidth(settings) {
  const raw = String(settings.customWidth ?? '').trim();
  return raw === '' || settings.customWidthBad ? NaN : Number(raw);
}

// The export refuses a finished frame with a side or a pixel count above these (what one run can hold).
export const MAX_FRAME_SIDE = 8192;
export const MAX_FRAME_PIXELS = 8192 * 4096;

// `width`, narrowed until the frame it makes of the picture fits those bounds.
function fittingWidth(width, videoInfo) {
  if (!(videoInfo?.width > 0) || !(videoInfo?.height > 0)) return width;
  const fits = (w) => {
    const h = outputHeight(w, videoInfo);
    return h <= MAX_FRAME_SIDE && w * h <= MAX_FRAME_PIXELS;
  };
  const ratio = videoInfo.height / videoInfo.width;
  let w = Math.min(width, Math.floor(MAX_FRAME_SIDE / ratio), Math.floor(Math.sqrt(MAX_FRAME_PIXELS / ratio)));
  w = Math.max(w, MIN_WIDTH);
  // The height is rounded to even: a step or two below the bound may still be needed.
  while (w > MIN_WIDTH && !fits(w)) w -= 1;
  return w;
}

function chosenWidth(settings, source) {
  const choice = settings.widthChoice;
  if (choice === 'source') return source;
  if (choice === 'custom') {
    const typed = typedWidth(settings);
    if (!Number.isFinite(typed) || typed <= 0) return source;
    return Math.min(source, MAX_WIDTH, Math.max(MIN_WIDTH, Math.round(typed)));
  }
  return Math.min(Number(choice), source);
}

// settings.widthChoice is the width select's value, settings.customWidth the custom field's raw text. No
// choice enlarges the video: scaling up only adds size, never detail. A picture far taller than wide gets a
// width whose frame the export takes.
export function outputWidth(settings, videoInfo) {
  const width = chosenWidth(settings, videoInfo ? videoInfo.width : 480);
  return Math.min(width, fittingWidth(width, videoInfo));
}

// What the width used does with the choice, for the note under the field; null when it is used as chosen.
// A listed width says so only once the user picked it (settings.widthPicked), not as the default.
export function customWidthNote(settings, videoInfo) {
  const source = videoInfo ? videoInfo.width : 480;
  const preset = Number(settings.widthChoice);
  if (Number.isFinite(preset) && preset > 0) {
    return videoInfo && settings.widthPicked && preset > source
      ? `Pas d'agrandissement : la vidéo fait ${withUnit(source, 'px')} de large, c'est sa largeur qui est utilisée.`
      : null;
  }
  if (settings.widthChoice !== 'custom') return null;
  const typed = typedWidth(settings);
  const used = outputWidth(settings, videoInfo);
  const px = (width) => withUnit(width, 'px');
  if (!Number.isFinite(typed)) return `Ce n'est pas un nombre : la largeur d'origine (${px(source)}) est utilisée.`;
  if (typed <= 0) return `Largeur invalide : la largeur d'origine (${px(source)}) est utilisée.`;
  const asked = Math.min(source, MAX_WIDTH, Math.max(MIN_WIDTH, Math.round(typed)));
  if (used < asked) return `Image trop haute pour cette largeur : ${px(used)} au plus.`;
  if (Math.round(typed) > source && used === source) {
    return `Pas d'agrandissement : ${px(source)} au plus, la largeur de la vidéo.`;
  }
  if (Math.round(typed) > MAX_WIDTH) return `${px(MAX_WIDTH)} au plus.`;
  if (Math.round(typed) < MIN_WIDTH) return `${px(MIN_WIDTH)} au moins.`;
  return null;
}

// Always even, as the encoder's scaler makes it.
export function outputHeight(width, videoInfo) {
  return Math.round((videoInfo.height * width) / videoInfo.width / 2) * 2;
}

export function frameCount(start, end, fps) {
  return Math.round(Number(((end - start) * fps).toPrecision(12)));
}

export function previewTime(playhead, duration) {
  return Math.max(0, Math.min(playhead, duration - PREVIEW_END_MARGIN));
}

export function estimateClass(bytes) {
  return bytes > HEAVY_SIZE_BYTES ? 'size-estimate is-heavy' : 'size-estimate';
}

// Only a known limit can be exceeded; at the limit is still under it.
export function isOverLimit(bytes, limit) {
  return limit !== null && Number.isFinite(limit) && bytes > limit;
}

export function needsSlidesWarning(bytes) {
  return bytes >= SLIDES_LIMIT_BYTES;
}

export function progressPercent(ratio) {
  return Math.round(ratio * 100);
}

// state: { inputPath, currentFormat, videoInfo }; settings: the controls' values, read by the caller
// (settings.shape: the shape settings' options, their loopCount replacing settings.loop). videoInfo's width is
// that of the picture the animation keeps (the crop's, turned).
export function buildExportOptions(settings, state) {
  return {
    input: state.inputPath,
    format: state.currentFormat,
    start: settings.start,
    end: settings.end,
    fps: Number(settings.fps),
    width: outputWidth(settings, state.videoInfo),
    loopCount: settings.shape?.loopCount ?? (settings.loop ? 0 : -1),
    colors: Number(settings.colors),
    dither: settings.dither,
    keepAlpha: Boolean(state.videoInfo?.hasAlpha),
    apngPalette: settings.apngColors === 'palette',
    apngCompact: settings.apngCompression === 'compact',
    ...shapeFields(settings.shape),
  };
}

// The shape settings beyond the loop count, only where they differ from the whole frame played once forward.
function shapeFields(shape) {
  if (!shape) return {};
  const { loopCount, ...fields } = shape;
  return fields;
}
