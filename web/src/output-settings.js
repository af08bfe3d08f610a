// The output settings and their estimate: format tabs, width, fps, colours, dither, loop, alpha, the summary line.
import { $, on, show, hide } from './dom.js';
import { invoke } from './bridge.js';
import { APNG_COLOR_HINTS, DITHER_HINTS, ESTIMATE_DELAY_MS, FORMAT_LABELS, TEXTS } from './constants.js';
import { NBSP, formatCount, formatDimensions, formatSize } from './format.js';
import * as calc from './settings.js';
import { isSuperseded, latestWins } from './latest-wins.js';

// deps: videoInfo() → the open video's probe or null; inputPath(); selection() → { start, end };
// refreshSelection() redraws the selection and then this summary; rendered: { set(on), isOn(), refresh() } of
// the rendered frame; userChanged() after each change the user makes; limit() → the size limit chosen, bytes or
// null, and limitText() the same as the user chose it; shape: { options(), size(), frames(start, end, fps) } of
// the shape settings.
export function initOutputSettings({
  videoInfo, inputPath, selection, refreshSelection, rendered, userChanged, limit = () => null, limitText = () => '',
  shape,
}) {
  const el = {
    tabs: [$('tab-gif'), $('tab-apng')],
    alphaBadge: $('alpha-badge'),
    widthSelect: $('width-select'),
    customWidthRow: $('custom-width-row'),
    customWidthInput: $('custom-width-input'),
    customWidthNote: $('custom-width-note'),
    fpsValue: $('fps-value'),
    fpsRange: $('fps-range'),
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
  let currentFormat = 'gif';
  // Whether the user picked the width in the list for the video shown (its note then says what is used).
  let widthPicked = false;
  // The user's own values of the controls the size fit changed (id → value): the fit's are for one video.
  let fitted = {};
  const noteFitted = (element) => {
    if (!(element.id in fitted)) fitted[element.id] = element.value;
  };
  const estimates = latestWins(ESTIMATE_DELAY_MS);
  // The answer on the estimate line and the options it is for; null while a newer one is pending or none came.
  let shownEstimate = null;
  // Whether an estimate of the settings shown is on its way, and who waits for it (bytes, or null on failure).
  let estimatePending = false;
  let estimateWaiters = [];

  function estimateSettled(value) {
    estimatePending = false;
    const waiters = estimateWaiters;
    estimateWaiters = [];
    for (const resolve of waiters) resolve(value);
  }

  const isOpen = () => videoInfo() !== null;

  function readSettings() {
    return {
      ...selection(),
      widthChoice: el.widthSelect.value,
      widthPicked,
      customWidth: el.customWidthInput.value,
      customWidthBad: el.customWidthInput.validity.badInput,
      fps: el.fpsRange.value,
      shape: isOpen() ? shape.options() : undefined,
      colors: el.colorsRange.value,
      dither: el.ditherSelect.value,
      apngColors: el.apngColorsSelect.value,
      apngCompression: el.apngCompressionSelect.value,
    };
  }

  // The picture the animation keeps, before scaling: the crop's size, turned.
  const shapedInfo = () => (isOpen() ? shape.size() : null);
  const outputWidth = () => calc.outputWidth(readSettings(), shapedInfo());

  // What became of the custom entry (capped, refused), said under the field; the field is rewritten on commit,
  // so the note is taken before that and stays until the next entry.
  function refreshWidthNote() {
    // The picture that is scaled is the crop, turned: that is what must not grow.
    const note = calc.customWidthNote(readSettings(), shapedInfo() ?? videoInfo());
    el.customWidthNote.textContent = note ?? '';
    show(el.customWidthNote, note !== null);
  }

  function exportOptions() {
    const info = isOpen() ? { ...videoInfo(), ...shapedInfo() } : null;
    return calc.buildExportOptions(readSettings(), { inputPath: inputPath(), videoInfo: info, currentFormat });
  }

  function restoreFitted() {
    for (const [id, value] of Object.entries(fitted)) $(id).value = value;
    fitted = {};
    show(el.customWidthRow, el.widthSelect.value === 'custom');
    el.colorsValue.textContent = el.colorsRange.value;
  }

  // The limits and alpha texts of a newly opened video, with the user's own values back where the fit chose.
  function showVideo(info) {
    restoreFitted();
    widthPicked = false;
    el.fpsRange.max = String(calc.fpsMaximum(info.fps));
    refreshWidthNote();
    el.fpsValue.textContent = el.fpsRange.value;
    const alpha = Boolean(info.hasAlpha);
    show(el.alphaBadge, alpha);
    show(el.gifAlphaHint, alpha);
    revealAlphaHint();
    if (alpha) el.alphaStatus.textContent = TEXTS.alphaKept;
    else el.alphaStatus.textContent = TEXTS.noAlpha;
  }

  // What the export of the settings shown will be: its size, images and the seconds one play lasts.
  function outputFacts() {
    if (!isOpen()) return null;
    const width = outputWidth();
    const { start, end } = selection();
    const fps = Number(el.fpsRange.value);
    return { width, height: calc.outputHeight(width, shapedInfo()), frames: shape.frames(start, end, fps),
      seconds: shape.seconds(start, end, fps) };
  }

  function refreshSummary() {
    if (!isOpen()) return;
    const w = outputWidth();
    const h = calc.outputHeight(w, shapedInfo());
    const { start, end } = selection();
    const frames = shape.frames(start, end, Number(el.fpsRange.value));
    el.outputDims.textContent = `${FORMAT_LABELS[currentFormat]} de ${formatDimensions(w, h)}, ${formatCount(frames, 'image')}`;
    scheduleEstimate();
  }

  function scheduleEstimate() {
    if (!isOpen()) return;
    shownEstimate = null;
    estimatePending = true;
    el.sizeEstimate.textContent = TEXTS.pending;
    el.sizeEstimate.className = 'size-estimate is-pending';
    hide(el.slidesWarning);
    estimates.schedule(async (current) => {
      let size;
      const options = exportOptions();
      try {
        size = await invoke('estimate_output_size', { options });
      } catch (error) {
        // Superseded by the size fit's own estimate, whose result the fit shows: the line stays pending.
        if (!current() || isSuperseded(error)) return;
        // What to lower before the export can reverse the selection: said now, not after the export fails.
        const refusal = typeof error === 'string' && error.startsWith(TEXTS.reverseRefusedStart);
        el.sizeEstimate.textContent = refusal ? error : '';
        if (refusal) el.sizeEstimate.className = 'size-estimate is-heavy';
        hide(el.slidesWarning);
        estimateSettled(null);
        return;
      }
      if (!current()) return;
      showEstimate(size, options);
    });
  }

  function showEstimate(size, options) {
    shownEstimate = { key: JSON.stringify(options), size };
    drawEstimate();
    estimateSettled(size);
  }

  // The estimate shown, told against the size limit as it is now.
  function drawEstimate() {
    if (shownEstimate === null) return;
    const { size } = shownEstimate;
    const over = calc.isOverLimit(size, limit());
    el.sizeEstimate.textContent = `Poids estimé : ≈${NBSP}${formatSize(size)}`
      + (over ? ` — plus que la limite de ${limitText()}` : '');
    el.sizeEstimate.className = calc.estimateClass(size) + (over ? ' is-over' : '');
    show(el.slidesWarning, calc.needsSlidesWarning(size));
  }

  // Settings the page chose itself (the size fit) with their estimate already known: not a user change, so no
  // new estimate and the rendered view is only refreshed if it is on.
  function applyFound({ width, fps, colors }, size) {
    if (!isOpen()) return;
    for (const element of [el.fpsRange, el.colorsRange]) noteFitted(element);
    if (width !== outputWidth()) {
      noteFitted(el.widthSelect);
      noteFitted(el.customWidthInput);
      const source = shapedInfo().width;
      const preset = [...el.widthSelect.options].find((o) => Number(o.value) === width && width <= source);
      if (preset) el.widthSelect.value = preset.value;
      else if (width === source) el.widthSelect.value = 'source';
      else {
        el.widthSelect.value = 'custom';
        el.customWidthInput.value = String(width);
      }
      show(el.customWidthRow, el.widthSelect.value === 'custom');
      refreshWidthNote();
    }
    el.fpsRange.value = String(fps);
    el.fpsValue.textContent = el.fpsRange.value;
    el.colorsRange.value = String(colors);
    el.colorsValue.textContent = el.colorsRange.value;
    // The summary's new estimate request makes older answers stale; it need not run, the size is known.
    refreshSummary();
    estimates.cancel();
    showEstimate(size, exportOptions());
    if (rendered.isOn()) rendered.refresh();
  }

  // The estimate shown, when it is of the settings as they are now; otherwise null.
  function currentEstimate() {
    return shownEstimate && shownEstimate.key === JSON.stringify(exportOptions()) ? shownEstimate.size : null;
  }

  // The estimate of the settings as they are: at once when shown, else once the one on its way lands; null
  // when there is none.
  function settledEstimate() {
    const known = currentEstimate();
    if (known !== null || !estimatePending) return Promise.resolve(known);
    return new Promise((resolve) => estimateWaiters.push(resolve));
  }

  function lookSettingChanged() {
    scheduleEstimate();
    if (rendered.isOn()) rendered.refresh();
    else rendered.set(true);
  }

  // Where the GIF loses what the video has, the notice saying so is in view, however far the settings scrolled.
  function revealAlphaHint() {
    if (currentFormat === 'gif' && !el.gifAlphaHint.hidden) el.gifAlphaHint.scrollIntoView({ block: 'nearest' });
  }

  function selectFormat(format) {
    currentFormat = format;
    for (const tab of el.tabs) {
      const active = tab.dataset.format === format;
      tab.classList.toggle('is-active', active);
      tab.setAttribute('aria-selected', active ? 'true' : 'false');
    }
    show(el.gifPanel, format === 'gif');
    show(el.apngPanel, format === 'apng');
    revealAlphaHint();
    el.exportButton.textContent = format === 'gif' ? 'Créer le GIF' : "Créer l'APNG";
    refreshSelection();
    if (rendered.isOn()) rendered.refresh();
  }

  function refreshHints() {
    el.ditherHint.textContent = DITHER_HINTS[el.ditherSelect.value] ?? '';
    el.apngColorsHint.textContent = APNG_COLOR_HINTS[el.apngColorsSelect.value] ?? '';
  }

  for (const tab of el.tabs) on(tab, 'click', () => selectFormat(tab.dataset.format));
  on(el.fpsRange, 'input', () => {
    el.fpsValue.textContent = el.fpsRange.value;
    refreshSummary();
  });
  on(el.colorsRange, 'input', () => {
    el.colorsValue.textContent = el.colorsRange.value;
    lookSettingChanged();
  });
  on(el.widthSelect, 'change', () => {
    widthPicked = true;
    const custom = el.widthSelect.value === 'custom';
    show(el.customWidthRow, custom);
    refreshWidthNote();
    if (custom) {
      el.customWidthInput.focus();
      el.customWidthInput.select();
    }
    refreshSummary();
    lookSettingChanged();
  });
  on(el.customWidthInput, 'input', () => {
    refreshWidthNote();
    refreshSummary();
    lookSettingChanged();
  });
  on(el.customWidthInput, 'change', () => {
    // With no video open there is no width to hold the entry to (remembered settings come in before one).
    if (!isOpen()) return;
    refreshWidthNote();
    el.customWidthInput.value = String(outputWidth());
    refreshSummary();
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
  // After the handlers above, so a listener sees the settings already changed.
  for (const control of [el.fpsRange, el.colorsRange, el.customWidthInput]) on(control, 'input', userChanged);
  for (const control of [el.widthSelect, el.customWidthInput, el.ditherSelect, el.apngColorsSelect,
    el.apngCompressionSelect]) {
    on(control, 'change', userChanged);
  }
  for (const tab of el.tabs) on(tab, 'click', userChanged);
  // A value the user sets is theirs again.
  for (const control of [el.widthSelect, el.customWidthInput, el.fpsRange, el.colorsRange]) {
    for (const type of ['input', 'change']) on(control, type, () => delete fitted[control.id]);
  }
  refreshHints();

  return {
    format: () => currentFormat, exportOptions, showVideo, refreshSummary, applyFound, currentEstimate, settledEstimate,
    limitChanged: drawEstimate, lookSettingChanged, outputFacts, ownValues: () => ({ ...fitted }),
  };
}
