// From a chosen or dropped file to the open video: the dialog, the probe and its errors, the file's name line.
import { $, on, show, hide } from './dom.js';
import { invoke, openDialog } from './bridge.js';
import { showScreen, isScreenShown, reclaimFocus } from './screens.js';
import { TEXTS, VIDEO_EXTENSIONS } from './constants.js';
import { NBSP, baseName, formatTime, isVideoPath, shownText, withUnit } from './format.js';

// deps: prepare(info, path) sets the editor up for a probed video before it is shown; leave() before the drop
// screen comes back; userChanged() once a new video is shown.
export function initOpening({ prepare, leave, userChanged }) {
  const el = {
    dropZone: $('drop-zone'),
    dropError: $('drop-error'),
    dropBusy: $('drop-busy'),
    fileName: $('file-name'),
    fileMeta: $('file-meta'),
    backButton: $('back-button'),
  };
  // The last video opened; it stays while the drop screen is back, as the settings do.
  let inputPath = '';
  let videoInfo = null;

  function showDropError(text) {
    el.dropError.textContent = text;
    show(el.dropError);
  }

  async function open(path) {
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
      showDropError(shownText(String(error)));
      return;
    } finally {
      el.dropZone.disabled = false;
      hide(el.dropBusy);
      reclaimFocus('drop');
    }
    // An export may have started while this probe ran; switching video under it would leave the result screen.
    if (isScreenShown('result')) return;

    videoInfo = info;
    inputPath = path;
    el.fileName.textContent = shownText(baseName(path));
    // The name may be cut with an ellipsis; the whole of it shows on hover.
    el.fileName.title = shownText(baseName(path));
    // A variable rate's figure is an average: said as one.
    const rate = withUnit(Math.round(info.fps), 'i/s');
    const shownRate = info.variableRate ? `≈${NBSP}${rate}, variable` : rate;
    el.fileMeta.textContent = `${info.width}${NBSP}×${NBSP}${info.height} · ${shownRate} · ${formatTime(info.duration)}`;
    prepare(info, path);
    showScreen('edit');
    userChanged();
  }

  async function pick() {
    let path;
    try {
      path = await openDialog({ filters: [{ name: TEXTS.videoFilter, extensions: VIDEO_EXTENSIONS }] });
    } catch {
      return;
    }
    if (typeof path === 'string' && path !== '') await open(path);
  }

  on(el.dropZone, 'click', pick);
  on(el.backButton, 'click', () => {
    leave();
    showScreen('drop');
  });

  return {
    open,
    videoInfo: () => videoInfo,
    inputPath: () => inputPath,
    setDropHighlight: (over) => el.dropZone.classList.toggle('is-over', over),
  };
}
