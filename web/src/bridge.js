// The page's one client of the native shell: the only module that touches window.__zafro.
const listeners = new Map();

function host() {
  const zafro = window.__zafro;
  if (!zafro) throw new Error('__zafro missing');
  return zafro;
}

function deliver(name, payload) {
  const handlers = listeners.get(name);
  if (!handlers) return;
  for (const handler of [...handlers]) handler(payload);
}

if (window.__zafro) window.__zafro.onEvent = deliver;

function errorText(error) {
  if (typeof error === 'string') return error;
  if (error instanceof Error) return error.message;
  return String(error);
}

// Resolves with the parsed result; rejects with the bare error text, so `error === "cancelled"` works.
export function invoke(cmd, args = {}) {
  let sent;
  try {
    sent = host().post(JSON.stringify({ cmd, args }));
  } catch (error) {
    return Promise.reject(errorText(error));
  }
  return Promise.resolve(sent).then(
    (text) => JSON.parse(text),
    (error) => {
      throw errorText(error);
    },
  );
}

export function listen(name, handler) {
  if (!listeners.has(name)) listeners.set(name, new Set());
  // A wrapper per call, so listening twice with one handler needs two unlistens.
  const entry = (payload) => handler(payload);
  listeners.get(name).add(entry);
  return () => listeners.get(name)?.delete(entry);
}

export function convertFileSrc(path) {
  return host().fileBase + encodeURIComponent(path);
}

// The dialogs' remembered folders (preferences.js): { folder(kind), chosen(kind, path) }, or none.
let dialogMemory = null;
export function setDialogMemory(memory) {
  dialogMemory = memory;
}

function noteChosen(kind, path) {
  if (typeof path === 'string' && path !== '') dialogMemory?.chosen(kind, path);
  return path;
}

export function openDialog(options) {
  const folder = dialogMemory?.folder('open');
  return invoke('dialog_open', folder ? { ...options, folder } : options).then((path) => noteChosen('open', path));
}

// The proposed name goes in the folder of the last save, when there is one.
export function saveDialog(options) {
  const folder = dialogMemory?.folder('save');
  const proposed = options.defaultPath;
  const defaultPath = folder && typeof proposed === 'string' && proposed !== '' ? savedIn(folder, proposed) : proposed;
  return invoke('dialog_save', { ...options, defaultPath }).then((path) => noteChosen('save', path));
}

function savedIn(folder, path) {
  const at = Math.max(path.lastIndexOf('/'), path.lastIndexOf('\\'));
  const name = path.slice(at + 1);
  if (name === '') return path;
  if (folder.endsWith('/') || folder.endsWith('\\')) return folder + name;
  return folder + (folder.includes('\\') && !folder.includes('/') ? '\\' : '/') + name;
}

export function reveal(path) {
  return invoke('reveal', { path });
}

export function platform() {
  return window.__zafro?.platform ?? '';
}

// True where the shell runs a file drag of the desktop's own (drag_file_out) in place of the web view's.
export function shellDragsFiles() {
  return window.__zafro?.dragsFiles === true;
}

// Events raised before this are queued by the shell and delivered right after.
export function ready() {
  return invoke('ready', {});
}
