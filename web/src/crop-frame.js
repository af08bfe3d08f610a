// The crop frame over the stage, in the shown frame's pixels: drag inside to move it, a handle to resize it,
// arrow keys to nudge it (Shift: by 10 px, Alt: resize); the outside is shaded and the size shown while it moves.
import { moveRect, resizeRect } from './shape.js';

const HANDLES = ['n', 'e', 's', 'w', 'ne', 'nw', 'se', 'sw'];

// layer: the element laid over the stage; size() → the shown frame { width, height } in pixels; get() → the
// shown crop rectangle; set(rect, done) stores one (done at the end of a gesture); ratio() → width ÷ height
// kept by the handles, or null.
export function initCropFrame({ layer, size, get, set, ratio }) {
  const frame = document.createElement('div');
  frame.className = 'crop-frame';
  frame.tabIndex = 0;
  frame.setAttribute('role', 'group');
  frame.setAttribute('aria-label', 'Cadre de recadrage : flèches pour déplacer, Alt + flèches pour redimensionner');
  for (const name of HANDLES) {
    const handle = document.createElement('span');
    handle.className = `crop-handle crop-handle-${name}`;
    handle.dataset.handle = name;
    frame.append(handle);
  }
  const label = document.createElement('span');
  label.className = 'crop-size';
  label.hidden = true;
  frame.append(label);
  layer.append(frame);

  // CSS pixels per frame pixel, as last laid out.
  let scale = 1;
  let gesture = null;

  function redraw() {
    if (layer.hidden) return;
    const stage = layer.parentElement;
    const { width, height } = size();
    if (!width || !height) return;
    const W = stage.clientWidth;
    const H = stage.clientHeight;
    scale = Math.min(W / width, H / height);
    Object.assign(layer.style, {
      left: `${(W - width * scale) / 2}px`,
      top: `${(H - height * scale) / 2}px`,
      width: `${width * scale}px`,
      height: `${height * scale}px`,
    });
    const rect = get();
    Object.assign(frame.style, {
      left: `${rect.x * scale}px`,
      top: `${rect.y * scale}px`,
      width: `${rect.width * scale}px`,
      height: `${rect.height * scale}px`,
    });
    label.textContent = `${rect.width} × ${rect.height} px`;
  }

  function showSize(on) {
    label.hidden = !on;
    frame.classList.toggle('is-active', on);
  }

  frame.addEventListener('pointerdown', (event) => {
    if (event.button !== 0) return;
    event.preventDefault();
    event.stopPropagation();
    frame.focus();
    frame.setPointerCapture(event.pointerId);
    gesture = { handle: event.target.dataset.handle ?? null, x: event.clientX, y: event.clientY, start: get() };
    showSize(true);
  });
  frame.addEventListener('pointermove', (event) => {
    if (!gesture) return;
    const dx = (event.clientX - gesture.x) / scale;
    const dy = (event.clientY - gesture.y) / scale;
    const { width, height } = size();
    const rect = gesture.handle
      ? resizeRect(gesture.start, gesture.handle, dx, dy, width, height, ratio())
      : moveRect(gesture.start, dx, dy, width, height);
    set(rect, false);
    redraw();
  });
  const end = () => {
    if (!gesture) return;
    gesture = null;
    showSize(false);
    set(get(), true);
  };
  frame.addEventListener('pointerup', end);
  frame.addEventListener('pointercancel', end);
  // A click on the frame must not reach the stage, which would start playback.
  frame.addEventListener('click', (event) => event.stopPropagation());

  const STEPS = { ArrowLeft: [-1, 0], ArrowRight: [1, 0], ArrowUp: [0, -1], ArrowDown: [0, 1] };
  frame.addEventListener('keydown', (event) => {
    const step = STEPS[event.key];
    if (!step) return;
    event.preventDefault();
    const by = event.shiftKey ? 10 : 1;
    const [dx, dy] = [step[0] * by, step[1] * by];
    const { width, height } = size();
    const rect = event.altKey
      ? resizeRect(get(), dx ? 'e' : 's', dx, dy, width, height, ratio())
      : moveRect(get(), dx, dy, width, height);
    set(rect, true);
    showSize(true);
    redraw();
  });
  frame.addEventListener('keyup', () => showSize(false));
  frame.addEventListener('blur', () => showSize(false));

  new ResizeObserver(redraw).observe(layer.parentElement);

  return {
    show(on) {
      layer.hidden = !on;
      redraw();
    },
    redraw,
    isShown: () => !layer.hidden,
  };
}
