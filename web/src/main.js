// Composition root: makes each part of the page and hands it what it needs of the others.
import './style.css';
import { invoke, ready, setDialogMemory } from './bridge.js';
import { initOpening } from './opening.js';
import { initStage } from './stage.js';
import { initTrimming } from './trimming.js';
import { initOutputSettings } from './output-settings.js';
import { initRenderedFrame } from './rendered-frame.js';
import { initShapeSettings } from './shape-settings.js';
import { createUserChanges } from './user-changes.js';
import { initExportFlow } from './export-flow.js';
import { initFitControls } from './fit-controls.js';
import { initDrop } from './drop.js';
import { showScreen, shownScreen } from './screens.js';
import { initFocusCycle } from './focus-cycle.js';
import { initKeys } from './keys.js';
import { initThumbnails } from './thumbnails.js';
import { initAnimatedPreview } from './animated-preview.js';
import { initFileOut } from './file-out.js';
import { createPreferences } from './preferences.js';
import { initKeptSettings } from './kept-settings.js';
import { createFrameSteps } from './frame-steps.js';

const userChanges = createUserChanges();
const userChanged = () => userChanges.notify();
// The parts call each other only through these, once all are made.
const rendered = {
  set: (on) => frame.set(on),
  isOn: () => frame.isOn(),
  refresh: () => frame.refresh(),
};
const videoInfo = () => opening.videoInfo();
const isOpen = () => videoInfo() !== null;

const frameSteps = createFrameSteps();
const thumbnails = initThumbnails({ seek: (seconds) => stage.seekExact(seconds) });
const stage = initStage({ selection: () => trimming.selection(), isOpen, rendered });
const trimming = initTrimming({
  videoInfo,
  format: () => settings.format(),
  refreshSummary: () => settings.refreshSummary(),
  seek: stage.seek,
  playhead: stage.playhead,
  userChanged,
  drawSelection: thumbnails.drawSelection,
});
const settings = initOutputSettings({
  videoInfo,
  inputPath: () => opening.inputPath(),
  selection: trimming.selection,
  refreshSelection: trimming.refresh,
  rendered,
  userChanged,
  limit: () => fit.limitBytes(),
  limitText: () => fit.limitText(),
  shape: {
    options: () => shape.options(),
    size: () => shape.size(),
    frames: (start, end, fps) => shape.frames(start, end, fps),
    seconds: (start, end, fps) => shape.seconds(start, end, fps),
  },
});
const shape = initShapeSettings({
  videoInfo,
  outputChanged: () => settings.refreshSummary(),
  lookChanged: () => {
    settings.refreshSummary();
    settings.lookSettingChanged();
  },
  rendered,
  userChanged,
});
const frame = initRenderedFrame({
  videoInfo,
  options: settings.exportOptions,
  format: settings.format,
  playhead: stage.playhead,
  pausePlayback: stage.pause,
  pictureShown: stage.pictureShown,
});
const animated = initAnimatedPreview({
  videoInfo,
  options: settings.exportOptions,
  playhead: stage.playhead,
  pausePlayback: stage.pause,
  hideRenderedFrame: () => frame.set(false),
  exportSeconds: () => settings.outputFacts()?.seconds ?? null,
});
userChanges.onUserChange(animated.refreshStale);
const closeVideo = () => {
  animated.close();
  thumbnails.clear();
  frame.set(false);
  stage.pause();
  stage.clearSource();
};
const opening = initOpening({
  prepare: (info, path) => {
    animated.close();
    frame.set(false);
    trimming.reset(info.duration);
    shape.showVideo();
    settings.showVideo(info);
    stage.load(path, info);
    trimming.refresh();
    thumbnails.load(path, info);
    frameSteps.reset(path, info);
    kept.refresh();
  },
  leave: closeVideo,
  userChanged,
});

// The size fit runs estimates of its own, beside the editor's automatic ones.
const fit = initFitControls({
  estimate: (options) => invoke('estimate_output_size', { options }),
  currentOptions: settings.exportOptions,
  knownEstimate: settings.currentEstimate,
  apply: (...found) => {
    settings.applyFound(...found);
    animated.refreshStale();
  },
  onUserChange: userChanges.onUserChange,
  isOpen,
  limitChanged: settings.limitChanged,
});
initExportFlow({
  isOpen,
  format: settings.format,
  inputPath: opening.inputPath,
  exportOptions: settings.exportOptions,
  outputFacts: settings.outputFacts,
  pausePlayback: stage.pause,
  closeVideo,
}, {
  sizeLimit: fit.limitBytes,
  sizeLimitText: fit.limitText,
  estimate: settings.settledEstimate,
  onStart: fit.stop,
  onResult: initFileOut().showResult,
});
initFocusCycle({ root: shownScreen });
initDrop({ open: opening.open, setDropHighlight: opening.setDropHighlight });
initKeys({
  stage: stage.element,
  isOpen,
  videoInfo,
  playhead: stage.playhead,
  seekExact: stage.seekExact,
  stepFrame: frameSteps.step,
  toggle: stage.toggle,
  pause: stage.pause,
  selection: trimming.selection,
  markStart: trimming.markStart,
  markEnd: trimming.markEnd,
  firstShown: trimming.firstShown,
  lastShown: trimming.lastShown,
});
// Made last: it sets the controls the parts above listen to.
const preferences = createPreferences({ own: settings.ownValues });
const kept = initKeptSettings();
setDialogMemory(preferences.memory);
(async () => {
  // The remembered settings are in place before the first screen shows; a shell that does not answer soon
  // does not hold the page.
  await Promise.race([preferences.load(), new Promise((done) => setTimeout(done, 1000))]);
  showScreen('drop');
  ready().catch(() => {});
})();
