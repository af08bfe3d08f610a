// The finished file, out of the application: "Copier" puts it on the clipboard as the file manager
// would; dragging the result's picture hands the file to the application it is dropped on (the web view's
// own drag, or the desktop's file drag where the shell runs one).
import { $, on, show, hide } from './dom.js';
import { invoke, platform, shellDragsFiles } from './bridge.js';
import { baseName, shownText } from './format.js';
import { fileUri } from './file-uri.js';

export const FILE_OUT_TEXTS = {
  copy: 'Copier',
  copied: 'Copié — à coller dans un dossier, un message ou un document',
  copyFailed: 'Impossible de copier le fichier.',
  dragFailed: 'Impossible de glisser le fichier.',
  dragHint: 'Glisser l\'image vers une autre application pour y déposer le fichier',
};

export function initFileOut() {
  const el = {
    copy: $('copy-button'),
    status: $('copy-status'),
    image: $('gif-preview'),
  };
  el.image.draggable = true;
  el.image.title = FILE_OUT_TEXTS.dragHint;
  // The file the result screen shows; '' while converting and after a failure.
  let written = '';
  const outputPath = () => written;

  // Called with the written file once the result shows it, '' otherwise.
  function showResult(path) {
    written = path;
    hide(el.status);
    show(el.copy, path !== '');
  }
  showResult('');

  function showFailure(text) {
    el.status.textContent = text;
    el.status.classList.add('is-error');
    show(el.status);
  }

  on(el.copy, 'click', async () => {
    const path = outputPath();
    if (!path) return;
    hide(el.status);
    try {
      await invoke('copy_file_to_clipboard', { path });
      el.status.textContent = FILE_OUT_TEXTS.copied;
      el.status.classList.remove('is-error');
    } catch {
      showFailure(FILE_OUT_TEXTS.copyFailed);
      return;
    }
    show(el.status);
  });

  // One shell drag at a time; it answers once the drop or the cancel happened.
  let shellDrag = null;

  // The web view's own drag carries the file: its URI for file managers and other programs, its path as
  // text, and Chromium's download form so the file itself lands where it is dropped. Where the shell runs
  // the desktop's own file drag, that one takes over from the web view's.
  on(el.image, 'dragstart', (event) => {
    const path = outputPath();
    if (!path || !el.image.getAttribute('src')) {
      event.preventDefault();
      return;
    }
    if (shellDragsFiles()) {
      event.preventDefault();
      if (shellDrag) return;
      hide(el.status);
      shellDrag = invoke('drag_file_out', { path })
        .catch(() => showFailure(FILE_OUT_TEXTS.dragFailed))
        .finally(() => {
          shellDrag = null;
        });
      return;
    }
    const uri = fileUri(path, platform());
    const data = event.dataTransfer;
    data.effectAllowed = 'copy';
    data.setData('text/uri-list', uri);
    data.setData('text/plain', shownText(path));
    const type = /\.gif$/i.test(path) ? 'image/gif' : 'image/png';
    data.setData('DownloadURL', `${type}:${shownText(baseName(path))}:${el.image.src}`);
  });

  return { showResult };
}
