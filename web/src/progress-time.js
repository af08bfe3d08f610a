// The time line under the export's bar: the time gone by, from the first second, and once the pace is
// steady enough to say, about how long is left.
import { NBSP } from './format.js';

// A remaining time is said only after this much of the bar and of the clock, so one quick start or a
// slow first image does not make a figure that swings.
const STEADY_RATIO = 0.03;
const STEADY_SECONDS = 3;

// "45 s", "2 min 05 s", "1 h 02 min".
export function formatDuration(seconds) {
  const s = Math.max(0, Math.round(seconds));
  if (s < 60) return `${s}${NBSP}s`;
  const minutes = Math.floor(s / 60);
  if (minutes < 60) return `${minutes}${NBSP}min ${String(s % 60).padStart(2, '0')}${NBSP}s`;
  return `${Math.floor(minutes / 60)}${NBSP}h ${String(minutes % 60).padStart(2, '0')}${NBSP}min`;
}

// Rounded the way a person says a wait: to 5 s under a minute, to 10 s under ten, to the minute beyond.
function roughly(seconds) {
  const step = seconds < 60 ? 5 : seconds < 600 ? 10 : 60;
  return Math.max(step, Math.round(seconds / step) * step);
}

// The remaining seconds at `ratio` of the bar after `elapsed` seconds, or null while not steady. The pace is
// taken from the moment the bar first moved, so a slow start (opening the file, the first image) does
// not count as work.
export function remainingSeconds(ratio, elapsed, firstMove) {
  if (!(ratio >= STEADY_RATIO) || !(elapsed >= STEADY_SECONDS) || ratio >= 1) return null;
  const from = firstMove ?? { ratio: 0, elapsed: 0 };
  const done = ratio - from.ratio;
  const spent = elapsed - from.elapsed;
  if (!(done > 0) || !(spent > 0)) return null;
  return ((1 - ratio) * spent) / done;
}

export function timeText(elapsed, remaining) {
  const gone = `Écoulé : ${formatDuration(Math.floor(elapsed))}`;
  return remaining === null ? gone : `${gone} · reste environ ${formatDuration(roughly(remaining))}`;
}
