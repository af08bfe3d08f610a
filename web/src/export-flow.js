// From the export button to the written file: save dialog, progress, cancel, result or failure.
import { $, on, show, hide } from './dom.js';
import { convertFileSrc, invoke, listen, platform, reveal, saveDialog } from './bridge.js';
import { showScreen } from './screens.js';
import { FORMAT_LABELS, TEXTS } from './constants.js';
import { baseName, defaultSavePath, formatSize } from './format.js';
import { progressPercent } from './settings.js';
import { buildExportOptions, clearVideoSource, pauseVideo, setRenderedView, state } from './editor.js';

export const exportState = { outputPath: '' };

// Covers the dialog and the export itself: the native side runs one export at a time.
let busy = false;
let el;

function setProgress(ratio) {
  const percent = progressPercent(ratio);
  el.progressBar.style.width = `${percent}%`;
  el.progressPercent.textContent = `${percent} %`;
}

export async function startExport() {
  if (!state.videoInfo || busy) return;
  busy = true;
  try {
    await runExport();
  } finally {
    busy = false;
  }
}

// The limit chosen in the editor, bytes or null; read when an export starts.
let sizeLimit = () => null;

async function runExport() {
  const gif = state.currentFormat === 'gif';
  const label = FORMAT_LABELS[state.currentFormat];
  const extension = gif ? 'gif' : 'png';
  let output;
  try {
    output = await saveDialog({
      defaultPath: defaultSavePath(state.inputPath, extension),
      filters: [{ name: `${label} animé`, extensions: gif ? ['gif'] : ['png', 'apng'] }],
    });
  } catch {
    return;
  }
  if (typeof output !== 'string' || output === '') return;

  pauseVideo();
  const limit = sizeLimit();
  exportState.outputPath = output;
  el.progressTitle.textContent = gif ? 'Création du GIF…' : "Création de l'APNG…";
  setProgress(0);
  show(el.progressBlock);
  hide(el.doneBlock);
  hide(el.resultError);
  hide(el.limitExceeded);
  showScreen('result');

  let size;
  try {
    size = await invoke('export_animation', { options: { ...buildExportOptions(), output } });
  } catch (error) {
    if (error === TEXTS.cancelled) {
      showScreen('edit');
      return;
    }
    hide(el.progressBlock);
    el.resultError.textContent = String(error);
    show(el.resultError);
    el.gifPreview.removeAttribute('src');
    el.gifInfo.textContent = '';
    hide(el.revealButton);
    show(el.doneBlock);
    return;
  }
  hide(el.progressBlock);
  // A URL of its own per result, so a second export to the same path is not served from the cache.
  el.gifPreview.src = `${convertFileSrc(output)}?t=${Date.now()}`;
  el.gifInfo.textContent = `${baseName(output)} — ${formatSize(size)}`;
  if (limit !== null && size > limit) {
    el.limitExceeded.textContent = `${formatSize(size)} : au-dessus de la limite de ${formatSize(limit)}`;
    show(el.limitExceeded);
  }
  show(el.doneBlock);
  show(el.revealButton);
}

function revealLabel() {
  const name = platform();
  if (name === 'windows') return TEXTS.revealWindows;
  // "Finder" names another system's file manager.
  if (name === 'linux') return TEXTS.revealLinux;
  return null;
}

export function initExportFlow({ sizeLimit: limitOfEditor } = {}) {
  if (limitOfEditor) sizeLimit = limitOfEditor;
  el = {
    exportButton: $('export-button'),
    progressBlock: $('progress-block'),
    progressTitle: $('progress-title'),
    progressPercent: $('progress-percent'),
    progressBar: $('progress-bar'),
    cancelButton: $('cancel-button'),
    doneBlock: $('done-block'),
    gifPreview: $('gif-preview'),
    gifInfo: $('gif-info'),
    revealButton: $('reveal-button'),
    editAgainButton: $('edit-again-button'),
    newButton: $('new-button'),
    resultError: $('result-error'),
    limitExceeded: $('limit-exceeded'),
  };
  on(el.exportButton, 'click', startExport);
  on(el.cancelButton, 'click', () => {
    invoke('cancel_conversion', {}).catch(() => {});
  });
  on(el.revealButton, 'click', () => {
    if (exportState.outputPath) reveal(exportState.outputPath).catch(() => {});
  });
  on(el.editAgainButton, 'click', () => showScreen('edit'));
  on(el.newButton, 'click', () => {
    setRenderedView(false);
    clearVideoSource();
    showScreen('drop');
  });
  listen('export-progress', (payload) => setProgress(Number(payload?.ratio) || 0));
  const label = revealLabel();
  if (label) el.revealButton.textContent = label;
}
