// The stage: the video element, or an animated image on its clock; play/pause, the playhead, the settled takedown.
import { $, on, show, hide } from './dom.js';
import { convertFileSrc } from './bridge.js';
import { TEXTS } from './constants.js';
import { NBSP, extensionOf, formatClock } from './format.js';
import { frameAt } from './frames.js';
import { onScreenShown } from './screens.js';
import { createClock } from './image-clock.js';
import { assignSlider } from './slider.js';

// Animated images go into an <img>: the media pipeline of the web view cannot play them in a <video>.
const IMAGE_EXTENSIONS = ['gif', 'png', 'apng'];
// A takedown waits no longer than this for an element that never settles.
const SETTLE_LIMIT_MS = 3000;
// A seek to the element's own position is no seek at all: the repaint goes this far off and back.
const REPAINT_NUDGE_SECONDS = 0.001;

// Pulling the source while the element is still loading or seeking is where the web view's media pipeline
// has hung: the source goes only once the element has settled (metadata known or failed, no seek running).
function videoSettled(video) {
  if (video.seeking) return false;
  return video.readyState >= HTMLMediaElement.HAVE_METADATA || video.error !== null
    || video.networkState === HTMLMediaElement.NETWORK_EMPTY || video.networkState === HTMLMediaElement.NETWORK_NO_SOURCE;
}

function whenVideoSettled(video) {
  if (videoSettled(video)) return Promise.resolve();
  return new Promise((resolve) => {
    const events = ['loadedmetadata', 'seeked', 'error', 'emptied', 'abort'];
    const check = () => {
      if (!videoSettled(video)) return;
      done();
    };
    const timer = setTimeout(() => done(), SETTLE_LIMIT_MS);
    function done() {
      clearTimeout(timer);
      for (const name of events) video.removeEventListener(name, check);
      resolve();
    }
    for (const name of events) video.addEventListener(name, check);
  });
}

// deps: selection() → { start, end }; isOpen(); rendered: { set(on), isOn(), refresh() } of the rendered frame.
export function initStage({ selection, isOpen, rendered }) {
  // Whether the user asked for playback: the media's own end then loops back to the selection start.
  let playing = false;
  let imageInput = false;
  // Bumped by every new source and takedown, so a takedown waiting for the element to settle drops itself.
  let videoSourceSeq = 0;
  // True from a takedown's start until the source is gone (or a new one replaced it).
  let closingVideo = false;
  // The playhead's exact time when it is known finer than the slider's 0.01 grid (a frame step, the media's
  // own position); null after the slider moved.
  let exactTime = null;
  let shownFps = 25;

  const video = $('video');
  const el = {
    video,
    stage: video.parentElement,
    stageImage: $('stage-image'),
    fallback: $('video-fallback'),
    playhead: $('playhead-range'),
    playButton: $('play-button'),
    playheadTime: $('playhead-time'),
  };
  // What plays on the stage: the video element, or the clock of an image input.
  const media = () => (imageInput ? clock : el.video);
  const pictureShown = () => !el.video.hidden || !el.stageImage.hidden;

  function pause() {
    playing = false;
    if (!el.video.paused) el.video.pause();
    clock.pause();
  }

  function setVideoSource(url) {
    videoSourceSeq += 1;
    el.video.src = url;
  }

  function clearSource() {
    playing = false;
    clock.pause();
    el.stageImage.removeAttribute('src');
    if (!video.paused) video.pause();
    if (!video.hasAttribute('src')) return Promise.resolve();
    const seq = ++videoSourceSeq;
    closingVideo = true;
    return whenVideoSettled(video).then(() => {
      if (seq !== videoSourceSeq) return;
      closingVideo = false;
      video.removeAttribute('src');
      video.load();
    });
  }

  // A newly opened file on the stage, its playhead at the start.
  function load(path, info) {
    shownFps = info.variableRate ? null : info.fps;
    el.playhead.max = String(info.duration);
    assignSlider(el.playhead, 0);
    exactTime = null;
    refreshPlayheadTime();
    el.stage.classList.toggle('has-alpha', Boolean(info.hasAlpha));
    hide(el.fallback);
    pause();
    imageInput = IMAGE_EXTENSIONS.includes(extensionOf(path));
    clock.currentTime = 0;
    el.playButton.disabled = false;
    if (imageInput) {
      clearSource();
      hide(el.video);
      show(el.stageImage);
      el.stageImage.src = convertFileSrc(path);
    } else {
      el.stageImage.removeAttribute('src');
      hide(el.stageImage);
      show(el.video);
      closingVideo = false;
      setVideoSource(convertFileSrc(path));
    }
  }

  function seek(seconds, exact = false) {
    assignSlider(el.playhead, seconds);
    exactTime = exact ? Math.min(Math.max(seconds, 0), Number(el.playhead.max)) : null;
    refreshPlayheadTime();
    if (pictureShown()) media().currentTime = exactTime ?? Number(el.playhead.value);
    // An animated image cannot show a chosen instant: the rendered frame does.
    if (imageInput && pictureShown() && !rendered.isOn()) rendered.set(true);
    else rendered.refresh();
  }

  function toggle() {
    rendered.set(false);
    const player = media();
    if (player.paused) {
      const { start, end } = selection();
      if (player.currentTime < start || player.currentTime >= end) player.currentTime = start;
      playing = true;
      player.play().catch(() => {
        playing = false;
      });
    } else {
      pause();
      // The image goes on animating by itself; the frame at the playhead is what stands still.
      if (imageInput && isOpen()) rendered.set(true);
    }
  }

  function syncPlayhead() {
    assignSlider(el.playhead, media().currentTime);
    exactTime = media().currentTime;
    refreshPlayheadTime();
  }

  const playhead = () => exactTime ?? Number(el.playhead.value);

  // The time cut to the hundredth (the frame on screen is at or before it) and that frame's number, where
  // the rate is steady enough for the number to be known.
  function refreshPlayheadTime() {
    const at = playhead();
    el.playheadTime.textContent = shownFps === null ? formatClock(at)
      : `${formatClock(at)} · image${NBSP}${frameAt(at, shownFps) + 1}`;
  }

  // The web view drops a paused video's picture while its screen is hidden and paints it again only on a
  // seek: after the result screen the stage stayed black until the user played or moved the playhead.
  // The nudge waits until the screen has been painted (a seek done before that is lost the same way) and
  // for a seek still running, which would otherwise be the last one.
  function repaintWhenPainted() {
    requestAnimationFrame(() => requestAnimationFrame(() => {
      if (el.video.seeking) el.video.addEventListener('seeked', repaint, { once: true });
      else repaint();
    }));
  }

  function repaint() {
    if (imageInput || el.video.hidden || closingVideo || !el.video.hasAttribute('src')) return;
    if (!el.video.paused || el.video.seeking || el.video.readyState < HTMLMediaElement.HAVE_METADATA) return;
    const target = Number(el.playhead.value);
    const duration = el.video.duration;
    const nudged = target + REPAINT_NUDGE_SECONDS <= duration ? target + REPAINT_NUDGE_SECONDS
      : Math.max(0, target - REPAINT_NUDGE_SECONDS);
    el.video.addEventListener('seeked', () => {
      // Unless the user moved on meanwhile, the exact frame at the playhead.
      if (el.video.paused && Number(el.playhead.value) === target) el.video.currentTime = target;
    }, { once: true });
    el.video.currentTime = nudged;
  }

  function showFallback() {
    pause();
    hide(el.video);
    hide(el.stageImage);
    show(el.fallback);
    el.playButton.disabled = true;
    if (isOpen()) rendered.set(true);
  }

  function showPlaying() {
    el.playButton.textContent = TEXTS.pause;
  }

  function showPaused() {
    el.playButton.textContent = TEXTS.play;
    syncPlayhead();
  }

  const clock = createClock({
    onPlay: showPlaying,
    onPause: showPaused,
    onTick: (seconds) => {
      if (seconds >= selection().end) clock.currentTime = selection().start;
      syncPlayhead();
    },
  });
  on(el.stageImage, 'click', toggle);
  // Errors of a removed source (back, new video) are not about the open file.
  on(el.stageImage, 'error', () => {
    if (el.stageImage.getAttribute('src') && !el.stageImage.hidden) showFallback();
  });

  on(video, 'click', toggle);
  on(video, 'play', showPlaying);
  on(video, 'pause', showPaused);
  // Only while playing: the updates of a paused element (load, a seek) must not move a playhead the user set.
  on(video, 'timeupdate', () => {
    if (video.paused) return;
    if (video.currentTime >= selection().end) video.currentTime = selection().start;
    syncPlayhead();
  });
  // A selection that ends with the file reaches the media's end, which stops playback instead of a time update.
  on(video, 'ended', () => {
    if (!playing || video.hidden) return;
    video.currentTime = selection().start;
    video.play().catch(() => {});
  });
  // Errors of a removed source (back, new video, one being taken down) are not about the open file.
  on(video, 'error', () => {
    if (video.getAttribute('src') && !closingVideo) showFallback();
  });
  on(video, 'loadedmetadata', () => {
    if (video.videoWidth === 0 && !closingVideo) showFallback();
  });
  on(video, 'loadeddata', () => {
    if (!video.hidden) el.playButton.disabled = false;
  });

  onScreenShown((key) => {
    if (key === 'edit') repaintWhenPainted();
  });
  on(el.playButton, 'click', toggle);
  on(el.playhead, 'input', () => {
    pause();
    seek(Number(el.playhead.value));
  });

  // A paused stage showing exactly `seconds` (a frame's time).
  function seekExact(seconds) {
    pause();
    seek(seconds, true);
  }

  return { load, pause, clearSource, seek, seekExact, toggle, pictureShown, playhead, element: el.stage };
}
