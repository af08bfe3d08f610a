import { $ } from './dom.js';

const SCREENS = { drop: 'drop-view', edit: 'edit-view', result: 'result-view' };

export function showScreen(key) {
  for (const [name, id] of Object.entries(SCREENS)) $(id).hidden = name !== key;
}

export function isScreenShown(key) {
  return !$(SCREENS[key]).hidden;
}
