// The preferences carried over from before (format, width, frame rate, colours, dither, limit): the one line
// that says which differ from the page's defaults when a video opens, and its way back to them.
import { $, on, show } from './dom.js';
import { NBSP } from './format.js';
import { apply, VERSION } from './preferences.js';

// Each kept control with how the line names its value (the option's own text for a choice list).
const NAMED = [
  ['width-select', (v, doc) => (v === 'custom' ? `${doc.getElementById('custom-width-input').value}${NBSP}px`
    : v === 'source' ? "taille d'origine" : `${v}${NBSP}px`)],
  ['fps-range', (v) => `${v}${NBSP}i/s`],
  ['colors-range', (v) => `${v}${NBSP}couleurs`],
  ['dither-select', (v, doc, text) => (v === 'none' ? 'sans tramage' : `tramage ${text}`)],
  ['apng-colors-select', (v, doc, text) => lowerFirst(text)],
  ['apng-compression-select', (v, doc, text) => `compression ${lowerFirst(text)}`],
  ['size-limit-select', (v, doc, text) => (v === 'custom'
    ? `limite ${doc.getElementById('custom-limit-input').value.replace('.', ',')}${NBSP}Mo` : `limite ${text}`)],
];
const lowerFirst = (text) => text.charAt(0).toLowerCase() + text.slice(1);
// Inputs whose value only counts under their list's "custom" choice.
const CUSTOM = { 'width-select': 'custom-width-input', 'size-limit-select': 'custom-limit-input' };

function defaultValue(element) {
  if (element.tagName === 'SELECT') {
    return ([...element.options].find((o) => o.defaultSelected) ?? element.options[0])?.value;
  }
  return element.defaultValue;
}

const differs = (element) => element && element.value !== defaultValue(element);

// The values of the kept settings that are not the defaults, named for the line, the format first.
export function keptNames(doc) {
  const names = [];
  const format = doc.querySelector('[role="tab"][aria-selected="true"]');
  if (format && format.dataset.format !== 'gif') names.push(format.textContent.replace('alpha', '').trim());
  for (const [id, name] of NAMED) {
    const element = doc.getElementById(id);
    const custom = CUSTOM[id] && element?.value === 'custom' && differs(doc.getElementById(CUSTOM[id]));
    if (!differs(element) && !custom) continue;
    const chosen = element.tagName === 'SELECT' ? element.selectedOptions[0]?.textContent : element.value;
    names.push(name(element.value, doc, (chosen ?? '').replace(/…$/, '').replace(/ \(.*\)$/, '')));
  }
  return names;
}

// The record the preferences load with, holding every kept control's default.
export function defaultsRecord(doc) {
  const controls = {};
  for (const [id] of NAMED) controls[id] = defaultValue(doc.getElementById(id));
  for (const id of Object.values(CUSTOM)) controls[id] = defaultValue(doc.getElementById(id));
  return { version: VERSION, format: 'gif', controls, folders: {} };
}

// deps: doc; back() after the defaults are put back (the editor's settings follow through the controls' events).
export function initKeptSettings({ doc = document, back = () => {} } = {}) {
  const el = { line: $('kept-settings'), text: $('kept-settings-text'), reset: $('kept-settings-reset') };

  // Said when a video opens, and kept true while the settings change.
  function refresh() {
    const names = keptNames(doc);
    el.text.textContent = names.length ? `Réglages conservés : ${names.join(', ')}.` : '';
    show(el.line, names.length > 0);
  }

  on(el.reset, 'click', () => {
    const focusTo = doc.getElementById('width-select');
    apply(doc, defaultsRecord(doc));
    refresh();
    // The button is gone; the focus goes on to the first setting.
    focusTo?.focus();
    back();
  });
  for (const [id] of NAMED) on(doc.getElementById(id), 'change', () => (el.line.hidden ? null : refresh()));

  return { refresh };
}
