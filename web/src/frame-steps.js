// Frame steps through the frames the file holds: their times are read from the file a few seconds around
// the playhead, once per stretch, so a variable-rate video steps frame by frame too. Until they come (or
// where they cannot be read) a step is one frame at the video's nominal rate; no step waits for a read.
import { invoke } from './bridge.js';
import { stepFrames } from './frames.js';

// A stretch read is trusted this far inside its ends; nearer, the next step reads a new one.
const EDGE_SECONDS = 0.5;

// The index in `times` of the frame on screen at `seconds` (the last one at or before it), or -1.
export function frameIndexAt(times, seconds) {
  let found = -1;
  for (let i = 0; i < times.length && times[i] <= seconds + 0.0005; i += 1) found = i;
  return found;
}

// Where the page seeks to show the frame at `time`: rounded up to the millisecond, as containers store it.
export const seekTimeOf = (time) => Math.ceil(time * 1000 - 1e-6) / 1000;

// deps: call(cmd, args) → Promise (the bridge's invoke).
export function createFrameSteps({ call = invoke } = {}) {
  let video = null;
  // The stretch read: { from, to, times }, or null.
  let known = null;
  let reading = null;

  function reset(path, info) {
    video = { path, info };
    known = null;
    reading = null;
    read(0).catch(() => {});
  }

  function covers(stretch, seconds) {
    if (!stretch || stretch.times.length === 0) return false;
    const duration = video.info.duration;
    const low = stretch.from <= 0 ? -Infinity : stretch.from + EDGE_SECONDS;
    const high = stretch.to >= duration ? Infinity : stretch.to - EDGE_SECONDS;
    return seconds >= low && seconds <= high;
  }

  // One read per stretch: asked again while one of the same stretch runs, it is that one.
  function read(seconds) {
    const mine = video;
    const time = Math.max(0, seconds);
    if (reading && reading.video === mine && Math.abs(reading.time - time) < 3 - EDGE_SECONDS) return reading.done;
    const done = call('list_frame_times', { path: mine.path, time }).then((answer) => {
      if (mine !== video || !Array.isArray(answer?.times)) return null;
      known = { from: Math.max(0, time - 3), to: time + 3, times: answer.times.filter(Number.isFinite) };
      return known;
    }).finally(() => {
      if (reading?.done === done) reading = null;
    });
    reading = { video: mine, time, done };
    return done;
  }

  // The position `frames` frames from `seconds`: among the file's frames where their stretch is read, else
  // (while it is read for the next step) one nominal frame each.
  function step(seconds, frames) {
    const { fps, duration } = video?.info ?? {};
    if (!video || !covers(known, seconds)) {
      if (video) read(seconds).catch(() => {});
      return stepFrames(seconds, frames, fps, duration);
    }
    const { times } = known;
    const at = Math.max(frameIndexAt(times, seconds), 0);
    const target = Math.min(Math.max(at + frames, 0), times.length - 1);
    return seekTimeOf(times[target]);
  }

  return { reset, step };
}
