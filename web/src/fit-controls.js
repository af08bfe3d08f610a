// The "Poids maximal" controls: the limit the user picks, the search that fits the settings under it, its line.
import { $, on, show, hide } from './dom.js';
import { NBSP, formatMegabytes, formatSize } from './format.js';
import { fitToLimit } from './fit.js';

// "Mo" as the page's size texts count it.
export const MEGABYTE = 1048576;

const FIT_LABEL = 'Ajuster les réglages';
const tryLabel = (n) => `Ajustement… (essai ${n})`;
// The limit is written as the user chose it ("0,1 Mo"), the sizes as the page writes them.
const fitText = (size, limit) => `≈${NBSP}${formatSize(size)} — sous la limite de ${limit}`;
const impossibleText = (limit, smallest) => {
  const floor = Number.isFinite(smallest) ? ` (≈${NBSP}${formatSize(smallest)} au plus bas)` : '';
  return `Impossible de descendre sous ${limit}${floor} : raccourcissez la sélection. Vos réglages sont inchangés.`;
};

// The limit in megabytes for the select's value and the custom field's text, or null for none or an unusable
// entry.
export function limitMegabytes(choice, customText) {
  if (choice === 'none') return null;
  const raw = choice === 'custom' ? String(customText ?? '').trim() : choice;
  const megabytes = raw === '' ? NaN : Number(raw);
  if (!Number.isFinite(megabytes) || megabytes <= 0) return null;
  return megabytes;
}

// The same limit in bytes, or null.
export function limitBytes(choice, customText) {
  const megabytes = limitMegabytes(choice, customText);
  return megabytes === null ? null : Math.round(megabytes * MEGABYTE);
}

// deps: estimate(options) → Promise<bytes>; currentOptions() → the editor's ExportOptions; knownEstimate() →
// the editor's estimate of them or null; apply(settings, size) shows settings the search found;
// onUserChange(handler); isOpen() → whether a video is open; limitChanged() after the user picks another limit.
export function initFitControls({ estimate, currentOptions, knownEstimate, apply, onUserChange, isOpen,
  limitChanged = () => {} }) {
  const el = {
    select: $('size-limit-select'),
    customRow: $('custom-limit-row'),
    customInput: $('custom-limit-input'),
    button: $('fit-button'),
    status: $('fit-status'),
  };
  // The running search ({ key, stopped }) and the options the status line speaks of.
  let running = null;
  let statusKey = null;

  const chosenLimit = () => limitBytes(el.select.value, el.customInput.value);
  // The chosen limit as text, in the user's unit, or null.
  function chosenLimitText() {
    const megabytes = limitMegabytes(el.select.value, el.customInput.value);
    return megabytes === null ? null : formatMegabytes(megabytes);
  }
  const optionsKey = () => JSON.stringify(currentOptions());

  function refreshButton() {
    el.button.disabled = chosenLimit() === null;
  }

  function say(text, key, impossible = false) {
    el.status.textContent = text;
    el.status.className = impossible ? 'fit-status is-impossible' : 'fit-status';
    statusKey = key;
    show(el.status);
  }

  function clearStatus() {
    hide(el.status);
    el.status.textContent = '';
    statusKey = null;
  }

  function stop() {
    if (!running) return;
    running.stopped = true;
    running = null;
    el.button.textContent = FIT_LABEL;
    el.button.removeAttribute('aria-busy');
  }

  async function fit() {
    const limit = chosenLimit();
    const limitText = chosenLimitText();
    if (running || limit === null || !isOpen()) return;
    const options = currentOptions();
    const search = { key: JSON.stringify(options), stopped: false };
    running = search;
    clearStatus();
    el.button.setAttribute('aria-busy', 'true');
    const result = await fitToLimit({
      options,
      limit,
      estimate,
      known: knownEstimate(),
      onTry: (n) => {
        if (!search.stopped) el.button.textContent = tryLabel(n);
      },
      stopped: () => search.stopped,
    });
    if (search.stopped) return;
    stop();
    if (result.outcome === 'failed') {
      say(result.error, search.key, true);
      return;
    }
    // Nothing fits: the settings stay the user's own, not the smallest tried.
    if (result.outcome === 'impossible') {
      say(impossibleText(limitText, result.size), optionsKey(), true);
      return;
    }
    apply(result.options, result.size);
    say(fitText(result.size, limitText), optionsKey());
  }

  // A change of a setting by the user stops a search; the line stays only while it describes the settings shown.
  function userChanged() {
    const key = optionsKey();
    if (running && key !== running.key) stop();
    if (statusKey !== null && key !== statusKey) clearStatus();
  }

  on(el.select, 'change', () => {
    const custom = el.select.value === 'custom';
    show(el.customRow, custom);
    if (custom) {
      el.customInput.focus();
      el.customInput.select();
    }
    stop();
    clearStatus();
    refreshButton();
    limitChanged();
  });
  on(el.customInput, 'input', () => {
    stop();
    clearStatus();
    refreshButton();
    limitChanged();
  });
  on(el.button, 'click', fit);
  onUserChange(userChanged);
  refreshButton();

  return { limitBytes: chosenLimit, limitText: chosenLimitText, stop };
}
