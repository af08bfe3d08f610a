// The rendered frame: the toggle between the video and the frame as the chosen settings make it, and its requests.
import { $, on, show, hide } from './dom.js';
import { invoke } from './bridge.js';
import { FORMAT_LABELS, PREVIEW_DELAY_MS } from './constants.js';
import { previewTime } from './settings.js';
import { formatDimensions } from './format.js';
import { isSuperseded, latestWins } from './latest-wins.js';
import { frameAt, frameEncodeTime } from './frames.js';

// deps: videoInfo() → the open video's probe or null; options() → the export record of the settings shown;
// format() → the chosen format; playhead() → the playhead's time; pausePlayback(); pictureShown() → whether
// the stage shows the video or image (not its fallback).
export function initRenderedFrame({ videoInfo, options, format, playhead, pausePlayback, pictureShown }) {
  const el = {
    renderToggle: $('render-toggle'),
    framePreview: $('frame-preview'),
    frameImage: $('frame-preview-image'),
    frameBadge: $('frame-badge'),
  };
  let shown = false;
  const requests = latestWins(PREVIEW_DELAY_MS);

  function set(on) {
    shown = on;
    el.renderToggle.setAttribute('aria-pressed', on ? 'true' : 'false');
    if (on) {
      pausePlayback();
      refresh();
    } else {
      hideFrame();
    }
  }

  function refresh() {
    if (videoInfo() === null || !shown) return;
    el.framePreview.classList.add('is-loading');
    requests.schedule(async (current) => {
      // The frame on screen at the playhead, given to FFmpeg so that it starts with that very frame.
      const fps = videoInfo()?.fps ?? 0;
      const time = previewTime(frameEncodeTime(frameAt(playhead(), fps), fps), videoInfo()?.duration ?? 0);
      let source;
      try {
        source = await invoke('render_preview_frame', { options: options(), time });
      } catch (error) {
        if (current() && !isSuperseded(error)) set(false);
        return;
      }
      if (!current()) return;
      el.frameImage.src = source;
      try {
        await el.frameImage.decode();
      } catch {
        // A frame that does not decode still replaces the previous one.
      }
      if (!current()) return;
      const { naturalWidth, naturalHeight } = el.frameImage;
      el.frameBadge.textContent =
        `Rendu ${FORMAT_LABELS[format()]} ${formatDimensions(naturalWidth, naturalHeight)} · cliquer pour revenir à la vidéo`;
      show(el.framePreview);
      el.framePreview.classList.remove('is-loading');
    });
  }

  function hideFrame() {
    requests.cancel();
    hide(el.framePreview);
    el.framePreview.classList.remove('is-loading');
    el.frameImage.removeAttribute('src');
  }

  on(el.renderToggle, 'click', () => set(!shown));
  on(el.framePreview, 'click', () => {
    if (pictureShown()) set(false);
  });

  return { set, isOn: () => shown, refresh };
}
