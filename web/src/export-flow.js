// From the export button to the written file: save dialog, progress, cancel, result or failure.
import { $, on, show, hide } from './dom.js';
import { convertFileSrc, invoke, listen, platform, reveal, saveDialog } from './bridge.js';
import { focusControl, isScreenShown, showScreen } from './screens.js';
import { FORMAT_LABELS, TEXTS } from './constants.js';
import { NBSP, baseName, formatCount, formatDimensions, formatLength, formatSize, shownText, withUnit } from './format.js';
import { confirmChoice } from './confirm.js';
import { proposedSavePath, withFormatExtension } from './save-path.js';
import { progressPercent } from './settings.js';
import { explainFailure } from './failure.js';
import { remainingSeconds, timeText } from './progress-time.js';

const exportState = { outputPath: '' };

// Covers the dialog and the export itself: the native side runs one export at a time.
let busy = false;
let el;

// "clip.gif — 480 × 270 px · 60 images · 4,0 s · 2,3 Mo" (the seconds of one play).
export function resultInfo(name, facts, size) {
  const parts = facts ? [formatDimensions(facts.width, facts.height), formatCount(facts.frames, 'image'),
    withUnit(formatLength(facts.seconds), 's')] : [];
  return `${shownText(name)} — ${[...parts, formatSize(size)].join(' · ')}`;
}

function reservePreview(facts) {
  const image = el.gifPreview;
  if (!facts) {
    image.style.removeProperty('width');
    image.style.removeProperty('aspect-ratio');
    return;
  }
  const ratio = facts.width / facts.height;
  image.style.aspectRatio = `${facts.width} / ${facts.height}`;
  image.style.width = `min(100%, ${facts.width}px, calc((100vh - 200px) * ${ratio.toFixed(6)}))`;
}

// The running export's clock: { startedAt, ratio, firstMove: { ratio, elapsed } | null, timer, stages }.
let clock = null;
const now = () => performance.now() / 1000;

// The stage line where an export has two (the colours read, then the images written).
function showStage(stage) {
  if (!clock?.stages) return;
  el.progressStage.textContent = stage === 'analysis' ? 'Étape 1 sur 2 : analyse des couleurs'
    : 'Étape 2 sur 2 : écriture des images';
}

function refreshTime() {
  if (!clock) return;
  const elapsed = now() - clock.startedAt;
  el.progressTime.textContent = timeText(elapsed, remainingSeconds(clock.ratio, elapsed, clock.firstMove));
}

function startClock(stages) {
  stopClock();
  clock = { startedAt: now(), ratio: 0, firstMove: null, stages, timer: setInterval(refreshTime, 1000) };
  show(el.progressStage, stages);
  el.progressStage.textContent = '';
  showStage('analysis');
  refreshTime();
}

function stopClock() {
  if (clock) clearInterval(clock.timer);
  clock = null;
}

// `ratio` is the whole bar; during the analysis (the palette read from the whole selection) the text says so.
// The bar is drawn at once, so it never lags the figure beside it.
function setProgress(ratio, stage = 'encoding') {
  const percent = progressPercent(ratio);
  el.progressTrack.classList.remove('is-indeterminate');
  el.progressBar.style.width = `${percent}%`;
  el.progressPercent.textContent =
    stage === 'analysis' ? `${TEXTS.analysingColours} ${percent} %` : `${percent} %`;
  if (!clock) return;
  if (clock.firstMove === null && ratio > 0) clock.firstMove = { ratio, elapsed: now() - clock.startedAt };
  clock.ratio = ratio;
  showStage(stage);
  refreshTime();
}

// Until the first report the palette's analysis is under way without a figure.
function showAnalysing() {
  el.progressTrack.classList.add('is-indeterminate');
  el.progressBar.style.width = '0%';
  el.progressPercent.textContent = TEXTS.analysingColours;
}

function showFailure(error, options) {
  // FFmpeg's lines show a name's bytes as the page shows them: the paths are looked for in that form.
  const { summary, details } = explainFailure(shownText(String(error)), {
    input: shownText(options.input),
    output: shownText(options.output),
  });
  el.resultError.textContent = summary;
  show(el.resultError);
  el.resultDetailsText.textContent = details;
  show(el.resultDetails, details !== '');
  el.resultDetails.open = false;
}

export async function startExport() {
  if (!editor.isOpen() || busy) return;
  busy = true;
  startNoted();
  try {
    await runExport();
  } finally {
    busy = false;
  }
}

// The limit chosen in the editor, bytes or null, and as the user wrote it; read when an export starts.
let sizeLimit = () => null;
let sizeLimitText = () => '';
// The editor's estimate of the settings as they are: a promise of bytes, or of null when none comes.
let settledEstimate = () => Promise.resolve(null);
// How long "Créer" waits for an estimate on its way before it goes on without one.
const ESTIMATE_WAIT_MS = 5000;
// Told when an export starts (the size fit stops: its settings must not change under the export).
let startNoted = () => {};
// Told the written file's path once the result shows it, '' when an export starts or fails.
let resultNoted = () => {};
// The editor's side, given by initExportFlow.
let editor;

async function runExport() {
  const format = editor.format();
  const gif = format === 'gif';
  const label = FORMAT_LABELS[format];
  const extension = gif ? 'gif' : 'png';
  const filters = [{ name: `${label} animé`, extensions: gif ? ['gif'] : ['png', 'apng'] }];
  if (!(await goOnOverLimit(gif))) return;
  let defaultPath = proposedSavePath(editor.inputPath(), extension);
  let output;
  for (;;) {
    try {
      output = await saveDialog({ defaultPath, filters });
    } catch {
      return;
    }
    if (typeof output !== 'string' || output === '') return;
    const named = withFormatExtension(output, editor.format());
    if (named === output) break;
    // The name with its extension may be another existing file: the dialog asks again, and with it
    // whether to replace that one.
    defaultPath = named;
  }

  editor.pausePlayback();
  const limit = sizeLimit();
  const limitText = sizeLimitText();
  exportState.outputPath = output;
  resultNoted('');
  el.progressTitle.textContent = gif ? 'Création du GIF…' : "Création de l'APNG…";
  const options = { ...editor.exportOptions(), output };
  const facts = editor.outputFacts?.() ?? null;
  const palette = gif || options.apngPalette;
  startClock(palette);
  if (palette) showAnalysing();
  else setProgress(0);
  show(el.progressBlock);
  hide(el.doneBlock);
  hide(el.resultError);
  hide(el.resultDetails);
  hide(el.revealError);
  hide(el.limitExceeded);
  // The last result lets go of its image now, so the shell's clear as the export starts frees it.
  el.gifPreview.removeAttribute('src');
  showScreen('result');

  let size;
  try {
    size = await invoke('export_animation', { options });
  } catch (error) {
    stopClock();
    if (error === TEXTS.cancelled) {
      showScreen('edit');
      return;
    }
    hide(el.progressBlock);
    showFailure(error, options);
    el.gifPreview.removeAttribute('src');
    el.gifInfo.textContent = '';
    hide(el.revealButton);
    show(el.doneBlock);
    focusControl(el.editAgainButton);
    return;
  }
  stopClock();
  hide(el.progressBlock);
  // The picture's place is kept from the start, so nothing moves when a heavy file ends loading.
  reservePreview(facts);
  // A URL of its own per result, so a second export to the same path is not served from the cache.
  el.gifPreview.src = `${convertFileSrc(output)}?t=${Date.now()}`;
  el.gifInfo.textContent = resultInfo(baseName(output), facts, size);
  if (limit !== null && size > limit) {
    el.limitExceeded.textContent = `${formatSize(size)} : au-dessus de la limite de ${limitText}`;
    show(el.limitExceeded);
  }
  show(el.doneBlock);
  show(el.revealButton);
  focusControl(el.revealButton);
  resultNoted(output);
}

// Before anything is written: an estimate above the chosen limit is said, and the user chooses to go on.
async function goOnOverLimit(gif) {
  const limit = sizeLimit();
  if (limit === null) return true;
  el.exportButton.setAttribute('aria-busy', 'true');
  let timer;
  const estimate = await Promise.race([
    settledEstimate(),
    new Promise((resolve) => {
      timer = setTimeout(() => resolve(null), ESTIMATE_WAIT_MS);
    }),
  ]);
  clearTimeout(timer);
  el.exportButton.removeAttribute('aria-busy');
  if (!Number.isFinite(estimate) || estimate <= limit) return true;
  return confirmChoice({
    title: 'Au-dessus de la limite choisie',
    message: `${gif ? 'Le GIF' : "L'APNG"} pèsera environ ${formatSize(estimate)}, plus que la limite de `
      + `${sizeLimitText()}. «${NBSP}Ajuster les réglages${NBSP}» peut l'alléger.`,
    accept: 'Créer quand même',
    refuse: 'Revenir aux réglages',
  });
}

function revealLabel() {
  const name = platform();
  if (name === 'windows') return TEXTS.revealWindows;
  // "Finder" names another system's file manager.
  if (name === 'linux') return TEXTS.revealLinux;
  return null;
}

// editorSide: isOpen(), format(), inputPath(), exportOptions() → ExportOptions, pausePlayback(), closeVideo()
// before the drop screen comes back.
export function initExportFlow(editorSide, {
  sizeLimit: limitOfEditor, sizeLimitText: limitTextOfEditor, estimate, onStart, onResult,
} = {}) {
  editor = editorSide;
  if (onResult) resultNoted = onResult;
  if (limitOfEditor) sizeLimit = limitOfEditor;
  if (limitTextOfEditor) sizeLimitText = limitTextOfEditor;
  if (estimate) settledEstimate = estimate;
  if (onStart) startNoted = onStart;
  el = {
    exportButton: $('export-button'),
    progressBlock: $('progress-block'),
    progressTitle: $('progress-title'),
    progressPercent: $('progress-percent'),
    progressBar: $('progress-bar'),
    progressTrack: $('progress-bar').parentElement,
    progressStage: $('progress-stage'),
    progressTime: $('progress-time'),
    cancelButton: $('cancel-button'),
    doneBlock: $('done-block'),
    gifPreview: $('gif-preview'),
    gifInfo: $('gif-info'),
    revealButton: $('reveal-button'),
    editAgainButton: $('edit-again-button'),
    newButton: $('new-button'),
    resultError: $('result-error'),
    resultDetails: $('result-details'),
    resultDetailsText: $('result-details-text'),
    revealError: $('reveal-error'),
    limitExceeded: $('limit-exceeded'),
  };
  on(el.exportButton, 'click', startExport);
  const cancel = () => {
    invoke('cancel_conversion', {}).catch(() => {});
  };
  on(el.cancelButton, 'click', cancel);
  // Escape stops a running export wherever the focus is, as the button does.
  on(document, 'keydown', (event) => {
    if (event.key !== 'Escape' || event.defaultPrevented) return;
    if (!isScreenShown('result') || el.progressBlock.hidden) return;
    event.preventDefault();
    cancel();
  });
  // On a finished result, Escape goes back to the editor, as "Modifier les réglages" does.
  on(document, 'keydown', (event) => {
    if (event.key !== 'Escape' || event.defaultPrevented || !isScreenShown('result')) return;
    if (el.doneBlock.hidden || document.querySelector('dialog[open]')) return;
    event.preventDefault();
    showScreen('edit');
  });
  on(el.revealButton, 'click', () => {
    if (!exportState.outputPath) return;
    hide(el.revealError);
    reveal(exportState.outputPath).catch(() => {
      el.revealError.textContent = TEXTS.revealFailed;
      show(el.revealError);
    });
  });
  on(el.editAgainButton, 'click', () => showScreen('edit'));
  on(el.newButton, 'click', () => {
    editor.closeVideo();
    showScreen('drop');
  });
  listen('export-progress', (payload) => setProgress(Number(payload?.ratio) || 0, payload?.stage));
  const label = revealLabel();
  if (label) el.revealButton.textContent = label;
}
