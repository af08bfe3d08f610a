// Playback time for a picture that animates by itself and cannot be seeked (an animated image): a clock
// over the probed duration, so the playhead, the selection loop and play/pause work as for a video.
export function createClock({
  now = () => performance.now(),
  frame = (callback) => requestAnimationFrame(callback),
  cancel = (id) => cancelAnimationFrame(id),
  onTick = () => {},
  onPlay = () => {},
  onPause = () => {},
} = {}) {
  let paused = true;
  let position = 0;
  let anchorAt = 0;
  let request = null;

  const elapsed = () => (now() - anchorAt) / 1000;
  const read = () => (paused ? position : position + elapsed());

  function tick() {
    request = null;
    if (paused) return;
    onTick(read());
    if (!paused && request === null) request = frame(tick);
  }

  return {
    get paused() {
      return paused;
    },
    get currentTime() {
      return read();
    },
    set currentTime(seconds) {
      position = Math.max(0, Number(seconds) || 0);
      anchorAt = now();
    },
    play() {
      if (paused) {
        paused = false;
        anchorAt = now();
        onPlay();
        request = frame(tick);
      }
      return Promise.resolve();
    },
    pause() {
      if (paused) return;
      position = read();
      paused = true;
      if (request !== null) cancel(request);
      request = null;
      onPause();
    },
  };
}
