// Choosing a video and the editor: trimming, playback, settings, output summary and the rendered view.
import { $, on, show, hide } from './dom.js';
import { invoke, convertFileSrc, openDialog } from './bridge.js';
import { showScreen, isScreenShown } from './screens.js';
import {
  APNG_COLOR_HINTS, DITHER_HINTS, ESTIMATE_DELAY_MS, FORMAT_LABELS, PREVIEW_DELAY_MS, TEXTS, VIDEO_EXTENSIONS,
} from './constants.js';
import { baseName, extensionOf, fixed1, formatLength, formatSize, formatTime, isVideoPath } from './format.js';
import * as calc from './settings.js';
import { createClock } from './image-clock.js';

export const state = {
  inputPath: '',
  videoInfo: null,
  currentFormat: 'gif',
  renderedView: false,
  estimateTimer: null,
  estimateSeq: 0,
  previewTimer: null,
  previewSeq: 0,
};

let el;
// Whether the user asked for playback: the media's own end then loops back to the selection start.
let playing = false;
// Animated images go into an <img>: the media pipeline of the web view cannot play them in a <video>.
const IMAGE_EXTENSIONS = ['gif', 'png', 'apng'];
let imageInput = false;
let clock;
// Bumped by every new source and takedown, so a takedown waiting for the element to settle drops itself.
let videoSourceSeq = 0;
// True from a takedown's start until the source is gone (or a new one replaced it).
let closingVideo = false;
// A takedown waits no longer than this for an element that never settles.
const SETTLE_LIMIT_MS = 3000;

function lookUpElements() {
  const video = $('video');
  el = {
    dropZone: $('drop-zone'),
    dropError: $('drop-error'),
    video,
    stage: video.parentElement,
    stageImage: $('stage-image'),
    dropBusy: $('drop-busy'),
    fallback: $('video-fallback'),
    framePreview: $('frame-preview'),
    frameImage: $('frame-preview-image'),
    frameBadge: $('frame-badge'),
    playhead: $('playhead-range'),
    rangeFill: $('range-fill'),
    startRange: $('start-range'),
    endRange: $('end-range'),
    startInput: $('start-input'),
    endInput: $('end-input'),
    setStart: $('set-start'),
    setEnd: $('set-end'),
    playButton: $('play-button'),
    playheadTime: $('playhead-time'),
    renderToggle: $('render-toggle'),
    selectionInfo: $('selection-info'),
    fileName: $('file-name'),
    fileMeta: $('file-meta'),
    backButton: $('back-button'),
    tabs: [$('tab-gif'), $('tab-apng')],
    alphaBadge: $('alpha-badge'),
    widthSelect: $('width-select'),
    customWidthRow: $('custom-width-row'),
    customWidthInput: $('custom-width-input'),
    fpsValue: $('fps-value'),
    fpsRange: $('fps-range'),
    loopCheckbox: $('loop-checkbox'),
    gifPanel: $('gif-panel'),
    colorsValue: $('colors-value'),
    colorsRange: $('colors-range'),
    ditherSelect: $('dither-select'),
    ditherHint: $('dither-hint'),
    gifAlphaHint: $('gif-alpha-hint'),
    apngPanel: $('apng-panel'),
    alphaStatus: $('alpha-status'),
    apngColorsSelect: $('apng-colors-select'),
    apngColorsHint: $('apng-colors-hint'),
    apngCompressionSelect: $('apng-compression-select'),
    outputDims: $('output-dims'),
    sizeEstimate: $('size-estimate'),
    slidesWarning: $('slides-warning'),
    exportButton: $('export-button'),
  };
}

const isOpen = () => state.videoInfo !== null;
const duration = () => state.videoInfo?.duration ?? 0;

// Every value the trim and playhead sliders hold goes through here: 0…duration, on the 0.01 grid.
function assignSlider(slider, value) {
  slider.value = String(calc.snapToSlider(value, Number(slider.max)));
}

export function currentSelection() {
  return { start: Number(el.startRange.value), end: Number(el.endRange.value) };
}

function readSettings() {
  return {
    ...currentSelection(),
    widthChoice: el.widthSelect.value,
    customWidth: el.customWidthInput.value,
    fps: el.fpsRange.value,
    loop: el.loopCheckbox.checked,
    colors: el.colorsRange.value,
    dither: el.ditherSelect.value,
    apngColors: el.apngColorsSelect.value,
    apngCompression: el.apngCompressionSelect.value,
  };
}

export function outputWidth() {
  return calc.outputWidth(readSettings(), state.videoInfo);
}

export function buildExportOptions() {
  return calc.buildExportOptions(readSettings(), state);
}

// What plays on the stage: the video element, or the clock of an image input.
const media = () => (imageInput ? clock : el.video);
const pictureShown = () => !el.video.hidden || !el.stageImage.hidden;

export function pauseVideo() {
  playing = false;
  if (!el.video.paused) el.video.pause();
  clock.pause();
}

// Pulling the source while the element is still loading or seeking is where the web view's media pipeline
// has hung: the source goes only once the element has settled (metadata known or failed, no seek running).
function videoSettled(video) {
  if (video.seeking) return false;
  return video.readyState >= HTMLMediaElement.HAVE_METADATA || video.error !== null
    || video.networkState === HTMLMediaElement.NETWORK_EMPTY || video.networkState === HTMLMediaElement.NETWORK_NO_SOURCE;
}

function whenVideoSettled(video) {
  if (videoSettled(video)) return Promise.resolve();
  return new Promise((resolve) => {
    const events = ['loadedmetadata', 'seeked', 'error', 'emptied', 'abort'];
    const check = () => {
      if (!videoSettled(video)) return;
      done();
    };
    const timer = setTimeout(() => done(), SETTLE_LIMIT_MS);
    function done() {
      clearTimeout(timer);
      for (const name of events) video.removeEventListener(name, check);
      resolve();
    }
    for (const name of events) video.addEventListener(name, check);
  });
}

function setVideoSource(url) {
  videoSourceSeq += 1;
  el.video.src = url;
}

export function clearVideoSource() {
  playing = false;
  clock.pause();
  el.stageImage.removeAttribute('src');
  const video = el.video;
  if (!video.paused) video.pause();
  if (!video.hasAttribute('src')) return Promise.resolve();
  const seq = ++videoSourceSeq;
  closingVideo = true;
  return whenVideoSettled(video).then(() => {
    if (seq !== videoSourceSeq) return;
    closingVideo = false;
    video.removeAttribute('src');
    video.load();
  });
}

export async function pickVideo() {
  let path;
  try {
    path = await openDialog({ filters: [{ name: TEXTS.videoFilter, extensions: VIDEO_EXTENSIONS }] });
  } catch {
    return;
  }
  if (typeof path === 'string' && path !== '') await openVideo(path);
}

function showDropError(text) {
  el.dropError.textContent = text;
  show(el.dropError);
}

export async function openVideo(path) {
  hide(el.dropError);
  if (!isVideoPath(path, VIDEO_EXTENSIONS)) {
    showDropError(TEXTS.notAVideo);
    return;
  }
  el.dropZone.disabled = true;
  show(el.dropBusy);
  let info;
  try {
    info = await invoke('probe_video', { path });
  } catch (error) {
    showDropError(String(error));
    return;
  } finally {
    el.dropZone.disabled = false;
    hide(el.dropBusy);
  }
  // An export may have started while this probe ran; switching video under it would leave the result screen.
  if (isScreenShown('result')) return;

  state.videoInfo = info;
  state.inputPath = path;
  setRenderedView(false);

  const d = info.duration;
  for (const field of [el.startRange, el.endRange, el.playhead, el.startInput, el.endInput]) field.max = String(d);
  assignSlider(el.startRange, 0);
  assignSlider(el.endRange, d);
  assignSlider(el.playhead, 0);
  refreshPlayheadTime();

  el.fileName.textContent = baseName(path);
  // The name may be cut with an ellipsis; the whole of it shows on hover.
  el.fileName.title = baseName(path);
  el.fileMeta.textContent = `${info.width} × ${info.height} · ${Math.round(info.fps)} i/s · ${formatTime(d)}`;

  el.fpsRange.max = String(calc.fpsMaximum(info.fps));
  el.fpsValue.textContent = el.fpsRange.value;

  refreshAlpha();

  hide(el.fallback);
  pauseVideo();
  imageInput = IMAGE_EXTENSIONS.includes(extensionOf(path));
  clock.currentTime = 0;
  el.playButton.disabled = false;
  if (imageInput) {
    clearVideoSource();
    hide(el.video);
    show(el.stageImage);
    el.stageImage.src = convertFileSrc(path);
  } else {
    el.stageImage.removeAttribute('src');
    hide(el.stageImage);
    show(el.video);
    closingVideo = false;
    setVideoSource(convertFileSrc(path));
  }

  refreshSelection();
  showScreen('edit');
  userChanged();
}

export function refreshAlpha() {
  const alpha = Boolean(state.videoInfo?.hasAlpha);
  el.stage.classList.toggle('has-alpha', alpha);
  show(el.alphaBadge, alpha);
  show(el.gifAlphaHint, alpha);
  if (alpha) el.alphaStatus.textContent = TEXTS.alphaKept;
  else if (state.videoInfo?.alphaUnsupported) el.alphaStatus.textContent = TEXTS.alphaUnsupported;
  else el.alphaStatus.textContent = TEXTS.noAlpha;
}

export function setStart(value) {
  assignSlider(el.startRange, calc.clampStart(value, currentSelection().end));
  refreshSelection();
}

export function setEnd(value) {
  assignSlider(el.endRange, calc.clampEnd(value, currentSelection().start, duration()));
  refreshSelection();
}

export function refreshSelection() {
  if (!isOpen()) return;
  const { start, end } = currentSelection();
  const d = duration();
  const left = d > 0 ? (start / d) * 100 : 0;
  const width = d > 0 ? ((end - start) / d) * 100 : 0;
  el.rangeFill.style.left = `${left}%`;
  el.rangeFill.style.width = `${width}%`;
  el.startInput.value = fixed1(start);
  el.endInput.value = fixed1(end);
  let text = `Sélection : ${formatTime(start)} → ${formatTime(end)} (${formatLength(end - start)} s)`;
  if (calc.isLongSelection(start, end)) {
    text += ` — attention, un ${FORMAT_LABELS[state.currentFormat]} long sera très lourd`;
  }
  el.selectionInfo.textContent = text;
  refreshOutputSummary();
}

export function refreshOutputSummary() {
  if (!isOpen()) return;
  const w = outputWidth();
  const h = calc.outputHeight(w, state.videoInfo);
  const { start, end } = currentSelection();
  const frames = calc.frameCount(start, end, Number(el.fpsRange.value));
  el.outputDims.textContent = `${FORMAT_LABELS[state.currentFormat]} de ${w} × ${h} px, ${frames} images`;
  scheduleEstimate();
}

export function scheduleEstimate() {
  if (!isOpen()) return;
  clearTimeout(state.estimateTimer);
  const seq = ++state.estimateSeq;
  shownEstimate = null;
  el.sizeEstimate.textContent = TEXTS.pending;
  el.sizeEstimate.className = 'size-estimate is-pending';
  hide(el.slidesWarning);
  state.estimateTimer = setTimeout(async () => {
    state.estimateTimer = null;
    let size;
    const options = buildExportOptions();
    try {
      size = await invoke('estimate_output_size', { options });
    } catch {
      if (seq !== state.estimateSeq) return;
      el.sizeEstimate.textContent = '';
      hide(el.slidesWarning);
      return;
    }
    if (seq !== state.estimateSeq) return;
    showEstimate(size, options);
  }, ESTIMATE_DELAY_MS);
}

// The answer on the estimate line and the options it is for; null while a newer one is pending or none came.
let shownEstimate = null;

function showEstimate(size, options) {
  shownEstimate = { key: JSON.stringify(options), size };
  el.sizeEstimate.textContent = `Poids estimé : ≈ ${formatSize(size)}`;
  el.sizeEstimate.className = calc.estimateClass(size);
  show(el.slidesWarning, calc.needsSlidesWarning(size));
}

// Settings the page chose itself (the size fit) with their estimate already known: not a user change, so no
// new estimate and the rendered view is only refreshed if it is on.
export function applyFoundSettings({ width, fps, colors }, size) {
  if (!isOpen()) return;
  if (width !== outputWidth()) {
    const source = state.videoInfo.width;
    const preset = [...el.widthSelect.options].find((o) => Number(o.value) === width && width <= source);
    if (preset) el.widthSelect.value = preset.value;
    else if (width === source) el.widthSelect.value = 'source';
    else {
      el.widthSelect.value = 'custom';
      el.customWidthInput.value = String(width);
    }
    show(el.customWidthRow, el.widthSelect.value === 'custom');
  }
  el.fpsRange.value = String(fps);
  el.fpsValue.textContent = el.fpsRange.value;
  el.colorsRange.value = String(colors);
  el.colorsValue.textContent = el.colorsRange.value;
  // The summary's new estimate request makes older answers stale; it need not run, the size is known.
  refreshOutputSummary();
  clearTimeout(state.estimateTimer);
  state.estimateTimer = null;
  showEstimate(size, buildExportOptions());
  if (state.renderedView) schedulePreview();
}

// The estimate shown, when it is of the settings as they are now; otherwise null.
export function currentEstimate() {
  return shownEstimate && shownEstimate.key === JSON.stringify(buildExportOptions()) ? shownEstimate.size : null;
}

const userChangeListeners = new Set();

// Told after each change the user makes to a setting, the selection or the video; values the script assigns
// fire no event, so the size fit's own changes are not heard.
export function onUserChange(handler) {
  userChangeListeners.add(handler);
  return () => userChangeListeners.delete(handler);
}

function userChanged() {
  for (const handler of [...userChangeListeners]) handler();
}

function wireUserChanges() {
  for (const control of [el.startRange, el.endRange, el.fpsRange, el.colorsRange, el.customWidthInput]) {
    on(control, 'input', userChanged);
  }
  for (const control of [el.startInput, el.endInput, el.widthSelect, el.customWidthInput, el.ditherSelect,
    el.apngColorsSelect, el.apngCompressionSelect, el.loopCheckbox]) {
    on(control, 'change', userChanged);
  }
  for (const button of [el.setStart, el.setEnd, ...el.tabs]) on(button, 'click', userChanged);
}

export function setRenderedView(on) {
  state.renderedView = on;
  el.renderToggle.setAttribute('aria-pressed', on ? 'true' : 'false');
  if (on) {
    pauseVideo();
    schedulePreview();
  } else {
    hidePreview();
  }
}

export function schedulePreview() {
  if (!isOpen() || !state.renderedView) return;
  clearTimeout(state.previewTimer);
  const seq = ++state.previewSeq;
  el.framePreview.classList.add('is-loading');
  state.previewTimer = setTimeout(async () => {
    state.previewTimer = null;
    const time = calc.previewTime(Number(el.playhead.value), duration());
    let source;
    try {
      source = await invoke('render_preview_frame', { options: buildExportOptions(), time });
    } catch {
      if (seq === state.previewSeq) setRenderedView(false);
      return;
    }
    if (seq !== state.previewSeq) return;
    el.frameImage.src = source;
    try {
      await el.frameImage.decode();
    } catch {
      // A frame that does not decode still replaces the previous one.
    }
    if (seq !== state.previewSeq) return;
    const { naturalWidth, naturalHeight } = el.frameImage;
    el.frameBadge.textContent =
      `Rendu ${FORMAT_LABELS[state.currentFormat]} ${naturalWidth} × ${naturalHeight} px · cliquer pour revenir à la vidéo`;
    show(el.framePreview);
    el.framePreview.classList.remove('is-loading');
  }, PREVIEW_DELAY_MS);
}

export function hidePreview() {
  clearTimeout(state.previewTimer);
  state.previewTimer = null;
  state.previewSeq += 1;
  hide(el.framePreview);
  el.framePreview.classList.remove('is-loading');
  el.frameImage.removeAttribute('src');
}

export function lookSettingChanged() {
  scheduleEstimate();
  if (state.renderedView) schedulePreview();
  else setRenderedView(true);
}

export function selectFormat(format) {
  state.currentFormat = format;
  for (const tab of el.tabs) {
    const active = tab.dataset.format === format;
    tab.classList.toggle('is-active', active);
    tab.setAttribute('aria-selected', active ? 'true' : 'false');
  }
  show(el.gifPanel, format === 'gif');
  show(el.apngPanel, format === 'apng');
  el.exportButton.textContent = format === 'gif' ? 'Créer le GIF' : "Créer l'APNG";
  refreshSelection();
  if (state.renderedView) schedulePreview();
}

export function seekPreview(seconds) {
  assignSlider(el.playhead, seconds);
  refreshPlayheadTime();
  if (pictureShown()) media().currentTime = Number(el.playhead.value);
  // An animated image cannot show a chosen instant: the rendered frame does.
  if (imageInput && pictureShown() && !state.renderedView) setRenderedView(true);
  else schedulePreview();
}

export function togglePlayback() {
  setRenderedView(false);
  const player = media();
  if (player.paused) {
    const { start, end } = currentSelection();
    if (player.currentTime < start || player.currentTime >= end) player.currentTime = start;
    playing = true;
    player.play().catch(() => {
      playing = false;
    });
  } else {
    pauseVideo();
    // The image goes on animating by itself; the frame at the playhead is what stands still.
    if (imageInput && isOpen()) setRenderedView(true);
  }
}

export function syncPlayhead() {
  assignSlider(el.playhead, media().currentTime);
  refreshPlayheadTime();
}

export function refreshPlayheadTime() {
  el.playheadTime.textContent = formatTime(Number(el.playhead.value));
}

export function showVideoFallback() {
  pauseVideo();
  hide(el.video);
  hide(el.stageImage);
  show(el.fallback);
  el.playButton.disabled = true;
  if (isOpen()) setRenderedView(true);
}

function refreshHints() {
  el.ditherHint.textContent = DITHER_HINTS[el.ditherSelect.value] ?? '';
  el.apngColorsHint.textContent = APNG_COLOR_HINTS[el.apngColorsSelect.value] ?? '';
}

function showPlaying() {
  el.playButton.textContent = TEXTS.pause;
}

function showPaused() {
  el.playButton.textContent = TEXTS.play;
  syncPlayhead();
}

function wireImage() {
  clock = createClock({
    onPlay: showPlaying,
    onPause: showPaused,
    onTick: (seconds) => {
      if (seconds >= currentSelection().end) clock.currentTime = currentSelection().start;
      syncPlayhead();
    },
  });
  on(el.stageImage, 'click', togglePlayback);
  // Errors of a removed source (back, new video) are not about the open file.
  on(el.stageImage, 'error', () => {
    if (el.stageImage.getAttribute('src') && !el.stageImage.hidden) showVideoFallback();
  });
}

function wireVideo() {
  const video = el.video;
  on(video, 'click', togglePlayback);
  on(video, 'play', showPlaying);
  on(video, 'pause', showPaused);
  // Only while playing: the updates of a paused element (load, a seek) must not move a playhead the user set.
  on(video, 'timeupdate', () => {
    if (video.paused) return;
    if (video.currentTime >= currentSelection().end) video.currentTime = currentSelection().start;
    syncPlayhead();
  });
  // A selection that ends with the file reaches the media's end, which stops playback instead of a time update.
  on(video, 'ended', () => {
    if (!playing || video.hidden) return;
    video.currentTime = currentSelection().start;
    video.play().catch(() => {});
  });
  // Errors of a removed source (back, new video, one being taken down) are not about the open file.
  on(video, 'error', () => {
    if (video.getAttribute('src') && !closingVideo) showVideoFallback();
  });
  on(video, 'loadedmetadata', () => {
    if (video.videoWidth === 0 && !closingVideo) showVideoFallback();
  });
  on(video, 'loadeddata', () => {
    if (!video.hidden) el.playButton.disabled = false;
  });
}

function wireTimeline() {
  on(el.playButton, 'click', togglePlayback);
  on(el.playhead, 'input', () => {
    pauseVideo();
    seekPreview(Number(el.playhead.value));
  });
  on(el.startRange, 'input', () => {
    setStart(Number(el.startRange.value));
    seekPreview(Number(el.startRange.value));
  });
  on(el.endRange, 'input', () => {
    setEnd(Number(el.endRange.value));
    seekPreview(Number(el.endRange.value));
  });
  const typed = (input, apply) => () => {
    const value = input.valueAsNumber;
    // An empty or unreadable entry puts the current value back.
    if (Number.isFinite(value)) apply(value);
    else refreshSelection();
  };
  on(el.startInput, 'change', typed(el.startInput, setStart));
  on(el.endInput, 'change', typed(el.endInput, setEnd));
  on(el.setStart, 'click', () => setStart(Number(el.playhead.value)));
  on(el.setEnd, 'click', () => setEnd(Number(el.playhead.value)));
  on(el.renderToggle, 'click', () => setRenderedView(!state.renderedView));
  on(el.framePreview, 'click', () => {
    if (pictureShown()) setRenderedView(false);
  });
}

function wireSettings() {
  for (const tab of el.tabs) on(tab, 'click', () => selectFormat(tab.dataset.format));
  on(el.fpsRange, 'input', () => {
    el.fpsValue.textContent = el.fpsRange.value;
    refreshOutputSummary();
  });
  on(el.colorsRange, 'input', () => {
    el.colorsValue.textContent = el.colorsRange.value;
    lookSettingChanged();
  });
  on(el.widthSelect, 'change', () => {
    const custom = el.widthSelect.value === 'custom';
    show(el.customWidthRow, custom);
    if (custom) {
      el.customWidthInput.focus();
      el.customWidthInput.select();
    }
    refreshOutputSummary();
    lookSettingChanged();
  });
  on(el.customWidthInput, 'input', () => {
    refreshOutputSummary();
    lookSettingChanged();
  });
  on(el.customWidthInput, 'change', () => {
    el.customWidthInput.value = String(outputWidth());
    refreshOutputSummary();
  });
  on(el.ditherSelect, 'change', () => {
    refreshHints();
    lookSettingChanged();
  });
  on(el.apngColorsSelect, 'change', () => {
    refreshHints();
    lookSettingChanged();
  });
  on(el.apngCompressionSelect, 'change', scheduleEstimate);
  on(el.loopCheckbox, 'change', scheduleEstimate);
}

export function initEditor() {
  lookUpElements();
  wireImage();
  wireVideo();
  wireTimeline();
  wireSettings();
  wireUserChanges();
  on(el.dropZone, 'click', pickVideo);
  on(el.backButton, 'click', () => {
    setRenderedView(false);
    pauseVideo();
    clearVideoSource();
    showScreen('drop');
  });
  refreshHints();
}

export function setDropHighlight(over) {
  el.dropZone.classList.toggle('is-over', over);
}
