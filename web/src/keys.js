// Trimming from the keyboard while the stage has the focus: play/pause, frame and second steps, I/O marks,
// Home/End; and the "Raccourcis" list that tells them.
import { $, on, show, hide } from './dom.js';
import { isScreenShown } from './screens.js';
import { stepFrames, stepSeconds } from './frames.js';

export const SHORTCUTS = [
  ['Espace', 'Lire / mettre en pause'],
  ['← / →', 'Image précédente / suivante'],
  ['Maj + ← / →', 'Une seconde en arrière / en avant'],
  ['I', 'Placer le début sur la tête de lecture'],
  ['O', 'Placer la fin sur la tête de lecture'],
  ['Origine', 'Aller au début de la sélection'],
  ['Fin', 'Aller à la fin de la sélection'],
];

// Where typing goes to the control itself: a field, a list, a slider, editable text.
function takesKeys(target) {
  if (!(target instanceof Element)) return false;
  if (target.isContentEditable) return true;
  return target.closest('input, select, textarea, [contenteditable=""], [contenteditable="true"]') !== null;
}

// What a key does, or null: the pure map, so it is the same for every caller.
export function actionFor(event) {
  if (event.ctrlKey || event.metaKey || event.altKey) return null;
  switch (event.key) {
    case ' ':
    case 'Spacebar':
      return 'toggle';
    case 'ArrowLeft':
      return event.shiftKey ? 'second-back' : 'frame-back';
    case 'ArrowRight':
      return event.shiftKey ? 'second-forward' : 'frame-forward';
    case 'i':
    case 'I':
      return 'mark-start';
    case 'o':
    case 'O':
      return 'mark-end';
    case 'Home':
      return 'go-start';
    case 'End':
      return 'go-end';
    default:
      return null;
  }
}

// deps: stage (the element that takes the focus); isOpen(); videoInfo(); playhead() → seconds;
// stepFrame(seconds, frames) → the position that many of the file's frames away;
// seekExact(seconds) shows that instant, paused; toggle(); pause(); selection() → { start, end };
// markStart(seconds), markEnd(seconds) set the selection at the frame on screen; firstShown(start) and
// lastShown(end) → where the first and last frames of the selection are on screen.
export function initKeys(deps) {
  const { stage, isOpen, videoInfo, playhead, seekExact, toggle, pause, selection, markStart, markEnd, firstShown,
    lastShown } = deps;
  const stepFrame = deps.stepFrame ?? ((seconds, frames) => stepFrames(seconds, frames, fps(), duration()));
  const el = {
    button: $('shortcuts-button'),
    panel: $('shortcuts-panel'),
    close: $('shortcuts-close'),
    list: $('shortcuts-list'),
  };
  const fps = () => videoInfo()?.fps ?? 0;
  const duration = () => videoInfo()?.duration ?? 0;

  const actions = {
    toggle: () => toggle(),
    'frame-back': () => frameStep(-1),
    'frame-forward': () => frameStep(1),
    'second-back': () => seekExact(stepSeconds(playhead(), -1, fps(), duration())),
    'second-forward': () => seekExact(stepSeconds(playhead(), 1, fps(), duration())),
    'mark-start': () => markStart(playhead()),
    'mark-end': () => markEnd(playhead()),
    'go-start': () => seekExact(firstShown(selection().start)),
    'go-end': () => seekExact(lastShown(selection().end)),
  };

  const frameStep = (frames) => seekExact(stepFrame(playhead(), frames));

  function handle(event) {
    if (!isOpen() || !isScreenShown('edit') || event.defaultPrevented) return;
    if (takesKeys(event.target)) return;
    // Keys count where the stage has the focus, or where nothing has it (after a click on the video); on an
    // editor button all but Space, which presses the button.
    const target = event.target;
    const atStage = target === document.body || target === document.documentElement || stage.contains(target);
    const onButton = target instanceof Element && target.closest('#edit-view button') !== null &&
      !el.panel.contains(target);
    if (!atStage && !onButton) return;
    const action = actionFor(event);
    if (!action || (!atStage && action === 'toggle')) return;
    // Letters are typed elsewhere too: they mark only with the video focused, as the list says.
    const marks = action === 'mark-start' || action === 'mark-end';
    if (marks && !stage.contains(target)) return;
    event.preventDefault();
    if (action !== 'toggle') pause();
    actions[action]();
  }

  function openList() {
    show(el.panel);
    el.button.setAttribute('aria-expanded', 'true');
    el.close.focus();
  }

  function closeList() {
    if (el.panel.hidden) return;
    hide(el.panel);
    el.button.setAttribute('aria-expanded', 'false');
    el.button.focus();
  }

  for (const [keys, meaning] of SHORTCUTS) {
    const term = document.createElement('dt');
    for (const [index, part] of keys.split(' / ').entries()) {
      if (index > 0) term.append(' / ');
      const key = document.createElement('kbd');
      key.textContent = part;
      term.append(key);
    }
    const description = document.createElement('dd');
    description.textContent = meaning;
    el.list.append(term, description);
  }

  on(document, 'keydown', handle);
  // A click on the picture gives the stage the focus, so the keys work right after it.
  on(stage, 'pointerdown', () => stage.focus({ preventScroll: true }));
  on(el.button, 'click', () => (el.panel.hidden ? openList() : closeList()));
  on(el.close, 'click', closeList);
  // Escape closes the list wherever the focus is (and does nothing else then); so does a click outside it,
  // which leaves the focus where the click put it.
  document.addEventListener('keydown', (event) => {
    if (event.key !== 'Escape' || el.panel.hidden) return;
    event.preventDefault();
    event.stopImmediatePropagation();
    closeList();
  }, true);
  on(document, 'pointerdown', (event) => {
    if (el.panel.hidden || el.panel.contains(event.target) || el.button.contains(event.target)) return;
    hide(el.panel);
    el.button.setAttribute('aria-expanded', 'false');
  });
}
