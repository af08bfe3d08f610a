// Files dragged onto the window arrive from the shell, wherever the pointer is.
import { $ } from './dom.js';
import { listen } from './bridge.js';
// open(path) opens the video; setDropHighlight(over) marks the drop zone while a file is dragged over.
export function initDrop({ open, setDropHighlight }) {
  const resultView = $('result-view');
  listen('drag-drop', (event) => {
    const type = event?.type;
    if (type === 'enter' || type === 'over') setDropHighlight(true);
    if (type !== 'leave' && type !== 'drop') return;
    setDropHighlight(false);
    const paths = Array.isArray(event.paths) ? event.paths : [];
    if (type === 'drop' && paths.length > 0 && resultView.hidden) open(String(paths[0]));
  });
}
