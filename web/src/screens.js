import { $ } from './dom.js';

const SCREENS = { drop: 'drop-view', edit: 'edit-view', result: 'result-view' };
// The control that takes the keyboard when a screen comes up; the result screen starts on its progress.
const MAIN_CONTROLS = { drop: 'drop-zone', edit: 'export-button', result: 'cancel-button' };
const shownHandlers = new Set();

// A hidden element cannot hold the focus: without a new home it falls to the body, from where neither Tab
// nor Enter reaches the screen's controls in the web view.
export function focusControl(element) {
  if (element && !element.disabled) element.focus({ preventScroll: true });
}

function focusLost() {
  const active = document.activeElement;
  return !active || active === document.body || active.closest('[hidden]') !== null;
}

export function showScreen(key) {
  const arriving = $(SCREENS[key]).hidden;
  for (const [name, id] of Object.entries(SCREENS)) $(id).hidden = name !== key;
  if (arriving || focusLost()) focusControl($(MAIN_CONTROLS[key]));
  if (arriving) for (const handler of [...shownHandlers]) handler(key);
}

// After a control of the shown screen was disabled (and so dropped the focus), its main control takes it.
export function reclaimFocus(key) {
  if (isScreenShown(key) && focusLost()) focusControl($(MAIN_CONTROLS[key]));
}

// The element of the screen shown now.
export function shownScreen() {
  const key = Object.keys(SCREENS).find(isScreenShown);
  return key ? $(SCREENS[key]) : null;
}

export function isScreenShown(key) {
  return !$(SCREENS[key]).hidden;
}

// handler(key) after a screen that was hidden has come up.
export function onScreenShown(handler) {
  shownHandlers.add(handler);
  return () => shownHandlers.delete(handler);
}
