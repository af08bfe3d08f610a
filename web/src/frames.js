// Frame times of a constant-rate video whose first frame is at 0. The browser shows the frame whose time
// is at or before its position; FFmpeg's "-ss" (written with three decimals) starts at the first frame at
// or after it. Containers store times to the millisecond or finer, so the page seeks to a frame's time
// rounded up to the millisecond and FFmpeg is given it rounded down.

const EPSILON = 1e-6;

export function validRate(fps) {
  return Number.isFinite(fps) && fps > 0 ? fps : 25;
}

// The index of the frame on screen at `seconds` (a position made by frameSeekTime counts as its frame).
export function frameAt(seconds, fps) {
  const rate = validRate(fps);
  return Math.max(0, Math.floor((seconds + 0.0005) * rate + EPSILON));
}

// The first frame that starts at or after `seconds` (a time made by frameEncodeTime counts as its frame).
export function firstFrameFrom(seconds, fps) {
  const rate = validRate(fps);
  return Math.max(0, Math.ceil(seconds * rate - 1e-3 * rate - EPSILON));
}

// The last frame that starts before `duration`.
export function lastFrame(duration, fps) {
  const rate = validRate(fps);
  return Math.max(0, Math.ceil(duration * rate - EPSILON) - 1);
}

export function frameTime(index, fps) {
  return index / validRate(fps);
}

// Where the page seeks to show frame `index`.
export function frameSeekTime(index, fps) {
  return Math.max(0, Math.ceil(frameTime(index, fps) * 1000 - EPSILON) / 1000);
}

// The time to give FFmpeg so that its first frame is frame `index`.
export function frameEncodeTime(index, fps) {
  return Math.floor(frameTime(index, fps) * 1000 + EPSILON) / 1000;
}

// The position after stepping `frames` frames from `seconds`, kept within the video.
export function stepFrames(seconds, frames, fps, duration) {
  const target = Math.min(Math.max(frameAt(seconds, fps) + frames, 0), lastFrame(duration, fps));
  return frameSeekTime(target, fps);
}

// The position `delta` seconds away, landing on a frame.
export function stepSeconds(seconds, delta, fps, duration) {
  const rate = validRate(fps);
  const target = Math.round((seconds + delta) * rate);
  return frameSeekTime(Math.min(Math.max(target, 0), lastFrame(duration, fps)), fps);
}
