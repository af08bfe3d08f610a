// The settings and the dialogs' folders, remembered between runs through the shell's preferences file:
// loaded once at start and put in the controls as the user would set them, saved a moment after each change
// and after each dialog.
import { invoke, setDialogMemory } from './bridge.js';

export const VERSION = 1;
const SAVE_DELAY_MS = 400;
const MAX_TEXT = 64;

// The controls kept, by id: the format's settings of both tabs, the repetitions and the size limit (the
// crop, turn and speed belong to one clip and start afresh with each video).
const CONTROLS = [
  'width-select', 'custom-width-input', 'fps-range', 'repeat-select', 'colors-range', 'quality-range', 'dither-select',
  'apng-colors-select', 'apng-compression-select', 'size-limit-select', 'custom-limit-input',
];
const FORMATS = ['gif', 'apng'];

// The folder part of a path chosen in a dialog ("/a/b.mp4" → "/a", "C:\\b.mp4" → "C:\\").
export function folderOf(path) {
  if (typeof path !== 'string') return null;
  const at = Math.max(path.lastIndexOf('/'), path.lastIndexOf('\\'));
  if (at < 0) return null;
  const folder = path.slice(0, at);
  if (folder === '') return path[0];
  return /^[A-Za-z]:$/.test(folder) ? `${folder}${path[at]}` : folder;
}

function activeFormat(doc) {
  return doc.querySelector('[role="tab"][aria-selected="true"]')?.dataset.format ?? null;
}

// What is kept now: { version, format, controls: { id: value }, folders: { open, save } }.
export function snapshot(doc, folders) {
  const controls = {};
  for (const id of CONTROLS) {
    const element = doc.getElementById(id);
    if (!element) continue;
    controls[id] = element.type === 'checkbox' ? element.checked : element.value;
  }
  const kept = { version: VERSION, format: activeFormat(doc), controls, folders: {} };
  for (const kind of ['open', 'save']) if (folders[kind]) kept.folders[kind] = folders[kind];
  return kept;
}

function usableFolder(value) {
  return typeof value === 'string' && value.length <= 4096 && (value.startsWith('/') || /^[A-Za-z]:[\\/]/.test(value)
    || value.startsWith('\\\\'));
}

// Puts what was stored in the controls, each through the event the user's own change fires, so every part
// of the page follows; anything unknown, out of the control's choices or of the wrong type is left out.
// Answers the folders that were stored.
export function apply(doc, stored) {
  const folders = {};
  if (!stored || typeof stored !== 'object' || stored.version !== VERSION) return folders;
  const focused = doc.activeElement;
  const controls = stored.controls && typeof stored.controls === 'object' ? stored.controls : {};
  for (const id of CONTROLS) {
    const element = doc.getElementById(id);
    const value = controls[id];
    if (!element || value === undefined) continue;
    if (element.type === 'checkbox') {
      if (typeof value !== 'boolean' || element.checked === value) continue;
      element.checked = value;
      element.dispatchEvent(new Event('change', { bubbles: true }));
      continue;
    }
    if (typeof value !== 'string' || value.length > MAX_TEXT || element.value === value) continue;
    if (element.tagName === 'SELECT' && ![...element.options].some((option) => option.value === value)) continue;
    if (element.type === 'range' || element.type === 'number') {
      if (value.trim() === '' || !Number.isFinite(Number(value))) continue;
    }
    element.value = value;
    element.dispatchEvent(new Event(element.tagName === 'SELECT' ? 'change' : 'input', { bubbles: true }));
    if (element.tagName !== 'SELECT' && element.type !== 'range') {
      element.dispatchEvent(new Event('change', { bubbles: true }));
    }
  }
  if (FORMATS.includes(stored.format) && stored.format !== activeFormat(doc)) {
    doc.querySelector(`[role="tab"][data-format="${stored.format}"]`)?.click();
  }
  // Applying moved no focus the user would notice.
  if (focused && typeof focused.focus === 'function' && doc.activeElement !== focused) focused.focus();
  const kept = stored.folders && typeof stored.folders === 'object' ? stored.folders : {};
  for (const kind of ['open', 'save']) if (usableFolder(kept[kind])) folders[kind] = kept[kind];
  return folders;
}

// deps: doc (the document), call(cmd, args) → Promise (the bridge's invoke).
export function createPreferences({ doc = document, call = invoke, delay = SAVE_DELAY_MS } = {}) {
  let folders = {};
  let timer = null;
  let loaded = false;

  function save() {
    clearTimeout(timer);
    timer = null;
    // A shell without the operation or a full disk costs the memory only.
    return call('preferences_save', { preferences: snapshot(doc, folders) }).catch(() => {});
  }

  function changed() {
    if (!loaded) return;
    clearTimeout(timer);
    timer = setTimeout(save, delay);
  }

  // Once, before the user can have changed anything: what a failed or missing load leaves is the page's own
  // defaults.
  async function load() {
    let stored = null;
    try {
      stored = await call('preferences_load', {});
    } catch {
      stored = null;
    }
    folders = apply(doc, stored);
    loaded = true;
  }

  const memory = {
    folder: (kind) => folders[kind] ?? null,
    chosen(kind, path) {
      const folder = folderOf(path);
      if (!folder || !loaded) return;
      folders = { ...folders, [kind]: folder };
      save();
    },
  };

  for (const id of CONTROLS) {
    const element = doc.getElementById(id);
    if (!element) continue;
    element.addEventListener('change', changed);
    element.addEventListener('input', changed);
  }
  for (const tab of doc.querySelectorAll('[role="tab"][data-format]')) tab.addEventListener('click', changed);

  return { load, memory, flush: () => (timer ? save() : Promise.resolve()) };
}
