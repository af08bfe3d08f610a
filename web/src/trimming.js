// The selection to export: the timeline's fill and handles, the start and end fields, the "Ici" buttons.
import { $, on } from './dom.js';
import { FORMAT_LABELS } from './constants.js';
import { fixed1, formatLength, formatTime, withUnit } from './format.js';
import { clampEnd, clampStart, isLongSelection } from './settings.js';
import { assignSlider } from './slider.js';
import { firstFrameFrom, frameAt, frameEncodeTime, frameSeekTime, lastFrame } from './frames.js';

// deps: videoInfo() → the open video's probe or null; format() → the chosen format; refreshSummary();
// seek(seconds) moves the playhead; playhead() → its time; userChanged() after each change the user makes;
// drawSelection(start, end, duration) shows the selection elsewhere (the thumbnail strip).
export function initTrimming({ videoInfo, format, refreshSummary, seek, playhead, userChanged, drawSelection }) {
  const el = {
    rangeFill: $('range-fill'),
    startRange: $('start-range'),
    endRange: $('end-range'),
    startInput: $('start-input'),
    endInput: $('end-input'),
    setStart: $('set-start'),
    setEnd: $('set-end'),
    selectionInfo: $('selection-info'),
  };
  const duration = () => videoInfo()?.duration ?? 0;
  const fps = () => videoInfo()?.fps ?? 0;
  // Marks set on a frame keep their exact time, finer than the sliders' grid, until a slider or field moves.
  let exactStart = null;
  let exactEnd = null;

  function selection() {
    return { start: exactStart ?? Number(el.startRange.value), end: exactEnd ?? Number(el.endRange.value) };
  }

  // The whole of a newly opened video selected.
  function reset(seconds) {
    for (const field of [el.startRange, el.endRange, el.startInput, el.endInput]) field.max = String(seconds);
    assignSlider(el.startRange, 0);
    assignSlider(el.endRange, seconds);
    exactStart = null;
    exactEnd = null;
  }

  function setStart(value, exact = false) {
    const start = clampStart(value, selection().end);
    assignSlider(el.startRange, start);
    exactStart = exact ? start : null;
    refresh();
  }

  function setEnd(value, exact = false) {
    const end = clampEnd(value, selection().start, duration());
    assignSlider(el.endRange, end);
    exactEnd = exact ? end : null;
    refresh();
  }

  // The selection starts with the frame on screen at `seconds`.
  function markStart(seconds) {
    setStart(frameEncodeTime(frameAt(seconds, fps()), fps()), true);
    userChanged();
  }

  // The selection ends after the frame on screen at `seconds`, so that frame is kept.
  function markEnd(seconds) {
    setEnd(Math.min(frameEncodeTime(frameAt(seconds, fps()) + 1, fps()), duration()), true);
    userChanged();
  }

  // Where the last frame of a selection ending at `end` is on screen.
  const lastShown = (end) => frameSeekTime(lastFrame(end, fps()), fps());
  // Where the first frame of a selection starting at `start` is on screen.
  const firstShown = (start) => frameSeekTime(firstFrameFrom(start, fps()), fps());

  function refresh() {
    if (videoInfo() === null) return;
    const { start, end } = selection();
    const d = duration();
    const left = d > 0 ? (start / d) * 100 : 0;
    const width = d > 0 ? ((end - start) / d) * 100 : 0;
    el.rangeFill.style.left = `${left}%`;
    el.rangeFill.style.width = `${width}%`;
    drawSelection?.(start, end, d);
    el.startInput.value = fixed1(start);
    el.endInput.value = fixed1(end);
    let text = `Sélection : ${formatTime(start)} → ${formatTime(end)} (${withUnit(formatLength(end - start), 's')})`;
    if (isLongSelection(start, end)) {
      text += ` — attention, un ${FORMAT_LABELS[format()]} long sera très lourd`;
    }
    el.selectionInfo.textContent = text;
    refreshSummary();
  }

  on(el.startRange, 'input', () => {
    setStart(Number(el.startRange.value));
    seek(Number(el.startRange.value));
  });
  on(el.endRange, 'input', () => {
    setEnd(Number(el.endRange.value));
    seek(Number(el.endRange.value));
  });
  // A playhead the typed bounds leave outside goes to the selection's first frame: the stage shows a frame
  // of what will be exported (and the seek paints it again).
  function keepPlayheadInside() {
    const { start, end } = selection();
    const at = playhead();
    if (at < start || at >= end) seek(firstShown(start), true);
  }
  const typed = (input, apply) => () => {
    const value = input.valueAsNumber;
    // An empty or unreadable entry puts the current value back.
    if (!Number.isFinite(value)) {
      refresh();
      return;
    }
    apply(value);
    keepPlayheadInside();
  };
  on(el.startInput, 'change', typed(el.startInput, setStart));
  on(el.endInput, 'change', typed(el.endInput, setEnd));
  on(el.setStart, 'click', () => setStart(playhead()));
  on(el.setEnd, 'click', () => setEnd(playhead()));
  // After the handlers above, so a listener sees the selection already changed.
  for (const control of [el.startRange, el.endRange]) on(control, 'input', userChanged);
  for (const control of [el.startInput, el.endInput]) on(control, 'change', userChanged);
  for (const button of [el.setStart, el.setEnd]) on(button, 'click', userChanged);

  return { selection, reset, refresh, markStart, markEnd, firstShown, lastShown };
}
