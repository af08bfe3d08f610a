// The shape of the clip: crop (with its frame over the stage and aspect presets), turn, mirror, speed, playback
// order, repetitions and the pause at the end. The stage shows the turn and the mirror and plays at the speed.
import { $, on } from './dom.js';
import { initCropFrame } from './crop-frame.js';
import {
  CROP_RATIOS, DEFAULT_SHAPE, animationFrames, animationSeconds, presetRect, shapeOptions, shapedSize, shownSize, stageTransform,
  toShown, toSource, turnedFit,
} from './shape.js';

// deps: videoInfo() → the open video's probe or null; outputChanged() after a change of the output's size or
// length (summary and estimate); lookChanged() after a change of how a frame looks (also the rendered frame);
// rendered: { set(on), isOn() }; userChanged() after each change the user makes.
export function initShapeSettings({ videoInfo, outputChanged, lookChanged, rendered, userChanged }) {
  const el = {
    stage: $('video').closest('.stage'),
    video: $('video'),
    image: $('stage-image'),
    layer: $('crop-layer'),
    preset: $('crop-preset'),
    toggle: $('crop-toggle'),
    reset: $('crop-reset'),
    rotate: $('rotate-select'),
    flip: $('flip-select'),
    speed: $('speed-select'),
    playback: $('playback-select'),
    repeat: $('repeat-select'),
    pause: $('pause-select'),
  };
  let shape = { ...DEFAULT_SHAPE };

  const frameSize = () => {
    const info = videoInfo();
    return info ? shownSize(info.width, info.height, shape.rotate) : { width: 0, height: 0 };
  };
  const shownCrop = () => {
    const info = videoInfo();
    if (!info) return { x: 0, y: 0, width: 0, height: 0 };
    if (!shape.crop) return { x: 0, y: 0, ...frameSize() };
    return toShown(shape.crop, info.width, info.height, shape.rotate, shape.flip);
  };
  const ratio = () => CROP_RATIOS[el.preset.value] ?? null;

  function storeShownCrop(rect) {
    const info = videoInfo();
    const whole = frameSize();
    const all = rect.x === 0 && rect.y === 0 && rect.width === whole.width && rect.height === whole.height;
    shape = { ...shape, crop: all ? null : toSource(rect, info.width, info.height, shape.rotate, shape.flip) };
  }

  const cropFrame = initCropFrame({
    layer: el.layer,
    size: frameSize,
    get: shownCrop,
    set: (rect, done) => {
      storeShownCrop(rect);
      // A crop dragged from the whole frame has no ratio of its own: the list says so.
      if (el.preset.value === 'original' && shape.crop) el.preset.value = 'free';
      outputChanged();
      if (done) userChanged();
    },
    ratio,
  });

  function setEditing(on) {
    const editing = on && videoInfo() !== null;
    el.toggle.setAttribute('aria-pressed', editing ? 'true' : 'false');
    if (editing) rendered.set(false);
    cropFrame.show(editing);
  }
  const editing = () => cropFrame.isShown();

  // The stage shows the picture turned and mirrored as it will come out, and plays at the speed.
  function applyStage() {
    const info = videoInfo();
    const fit = info ? turnedFit(info.width, info.height, el.stage.clientWidth, el.stage.clientHeight, shape.rotate) : 1;
    const transform = stageTransform(shape.rotate, shape.flip, fit);
    el.video.style.transform = transform;
    el.image.style.transform = transform;
    el.video.defaultPlaybackRate = shape.speed;
    el.video.playbackRate = shape.speed;
    cropFrame.redraw();
  }

  function applyPreset() {
    const info = videoInfo();
    if (!info) return;
    const value = el.preset.value;
    if (value === 'original') shape = { ...shape, crop: null };
    else if (CROP_RATIOS[value]) {
      const whole = frameSize();
      storeShownCrop(presetRect(CROP_RATIOS[value], whole.width, whole.height));
    }
    setEditing(value !== 'original');
    cropFrame.redraw();
  }

  // A look change: the rendered frame shows it, unless the crop frame is being used over the stage.
  function looked() {
    if (editing()) outputChanged();
    else lookChanged();
  }

  on(el.preset, 'change', () => {
    applyPreset();
    looked();
  });
  on(el.toggle, 'click', () => {
    const on = !editing();
    setEditing(on);
    if (!on) lookChanged();
  });
  on(el.reset, 'click', () => {
    el.preset.value = 'original';
    shape = { ...shape, crop: null };
    cropFrame.redraw();
    looked();
  });
  on(el.rotate, 'change', () => {
    shape = { ...shape, rotate: Number(el.rotate.value) };
    // A ratio preset is of the finished picture: the largest one again in the turned frame.
    if (ratio()) applyPreset();
    applyStage();
    looked();
  });
  on(el.flip, 'change', () => {
    shape = { ...shape, flip: el.flip.value };
    applyStage();
    looked();
  });
  on(el.speed, 'change', () => {
    shape = { ...shape, speed: Number(el.speed.value) };
    applyStage();
    outputChanged();
  });
  on(el.playback, 'change', () => {
    shape = { ...shape, playback: el.playback.value };
    outputChanged();
  });
  on(el.pause, 'change', () => {
    shape = { ...shape, endPause: Number(el.pause.value) };
    outputChanged();
  });
  on(el.repeat, 'change', outputChanged);
  for (const control of [el.preset, el.rotate, el.flip, el.speed, el.playback, el.pause, el.repeat]) {
    on(control, 'change', userChanged);
  }
  for (const control of [el.toggle, el.reset]) on(control, 'click', userChanged);
  new ResizeObserver(applyStage).observe(el.stage);
  // The rendered frame is already cropped: a crop frame over it would mislead, so turning it on ends the editing.
  const renderToggle = $('render-toggle');
  new MutationObserver(() => {
    if (renderToggle.getAttribute('aria-pressed') === 'true' && editing()) setEditing(false);
  }).observe(renderToggle, { attributes: true, attributeFilter: ['aria-pressed'] });

  // A newly opened video: everything here was chosen for the clip before, so all starts afresh.
  function showVideo() {
    shape = { ...DEFAULT_SHAPE };
    el.preset.value = 'original';
    el.rotate.value = '0';
    el.flip.value = 'none';
    el.speed.value = '1';
    el.playback.value = 'forward';
    el.repeat.value = '0';
    el.pause.value = '0';
    setEditing(false);
    applyStage();
  }

  return {
    showVideo,
    // The fields of the options that shape the clip, and the loop count of the repetitions.
    options: () => ({ loopCount: Number(el.repeat.value), ...shapeOptions(shape) }),
    // The finished picture's size before scaling: the crop's, turned.
    size: () => shapedSize(shape, videoInfo()),
    frames: (start, end, fps) => animationFrames(start, end, fps, shape),
    seconds: (start, end, fps) => animationSeconds(start, end, fps, shape),
    stopEditing: () => setEditing(false),
  };
}
