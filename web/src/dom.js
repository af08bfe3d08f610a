export const $ = (id) => document.getElementById(id);

export function on(element, type, handler) {
  element.addEventListener(type, handler);
}

export function show(element, visible = true) {
  element.hidden = !visible;
}

export const hide = (element) => show(element, false);
