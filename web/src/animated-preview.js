// The animated preview: about two seconds at the playhead encoded exactly as the export would, looping on
// the stage from its file; stale once a setting changes; a click goes back to the video.
import { $, on, show, hide } from './dom.js';
import { convertFileSrc, invoke } from './bridge.js';
import { FORMAT_LABELS } from './constants.js';
import { formatLength, formatSize, withUnit } from './format.js';
import { frameAt, frameEncodeTime } from './frames.js';

export const ANIMATED_TEXTS = {
  button: 'Aperçu animé',
  loading: "Préparation de l'aperçu animé…",
  stale: 'Réglages modifiés — relancer l\'aperçu',
  failed: "Aperçu animé impossible pour ces réglages.",
  back: 'cliquer pour revenir à la vidéo',
};

// "Aperçu animé GIF · 2,0 s des 4,4 s de l'animation · 1,2 Mo/s · cliquer pour revenir à la vidéo": what the
// preview plays, and how long one play of the export lasts (left out when it is not known).
export function animatedBadge(format, bytes, duration, exportSeconds = null) {
  const perSecond = duration > 0 ? bytes / duration : bytes;
  const shown = withUnit(formatLength(duration), 's');
  const part = Number.isFinite(exportSeconds) && exportSeconds > 0
    ? `${shown} des ${withUnit(formatLength(exportSeconds), 's')} de l'animation` : shown;
  return `${ANIMATED_TEXTS.button} ${FORMAT_LABELS[format]} · ${part} · ${formatSize(perSecond)}/s · ${ANIMATED_TEXTS.back}`;
}

// deps: videoInfo(); options() → the export record of the settings shown; playhead() → seconds;
// pausePlayback(); hideRenderedFrame() switches the rendered frame off; exportSeconds() → how long one play
// of the export of those settings lasts.
export function initAnimatedPreview({ videoInfo, options, playhead, pausePlayback, hideRenderedFrame,
  exportSeconds = () => null }) {
  const el = {
    button: $('animated-preview-button'),
    overlay: $('animated-preview'),
    image: $('animated-preview-image'),
    badge: $('animated-badge'),
  };
  // Bumped by every request and by closing, so only the newest answer acts.
  let generation = 0;
  // The settings of the preview on the stage (or on its way), as JSON text.
  let shownSettings = null;
  let shownBadge = '';

  const isShown = () => !el.overlay.hidden;

  function close() {
    generation += 1;
    shownSettings = null;
    hide(el.overlay);
    el.overlay.classList.remove('is-loading', 'is-stale');
    el.image.removeAttribute('src');
    el.button.setAttribute('aria-pressed', 'false');
  }

  async function start() {
    const info = videoInfo();
    if (info === null) return;
    const mine = ++generation;
    pausePlayback();
    hideRenderedFrame();
    const settings = options();
    const lasts = exportSeconds();
    shownSettings = JSON.stringify(settings);
    const fps = info.fps;
    const time = frameEncodeTime(frameAt(playhead(), fps), fps);
    el.overlay.classList.add('is-loading');
    el.overlay.classList.remove('is-stale');
    el.badge.textContent = ANIMATED_TEXTS.loading;
    el.button.setAttribute('aria-pressed', 'true');
    show(el.overlay);
    let preview;
    try {
      preview = await invoke('render_animated_preview', { options: settings, time });
    } catch (error) {
      if (mine !== generation || error === 'superseded') return;
      el.overlay.classList.remove('is-loading');
      el.image.removeAttribute('src');
      el.badge.textContent = ANIMATED_TEXTS.failed;
      return;
    }
    if (mine !== generation) return;
    // Each preview is a file of its own, so the image never shows an older one from the cache.
    el.image.src = convertFileSrc(preview.path);
    try {
      await el.image.decode();
    } catch {
      // The badge still tells the size; the image element shows what it can.
    }
    if (mine !== generation) return;
    el.overlay.classList.remove('is-loading');
    shownBadge = animatedBadge(settings.format, preview.bytes, preview.duration, lasts);
    refreshStale();
  }

  // Called after every change the user (or the size fit) makes.
  function refreshStale() {
    if (!isShown() || shownSettings === null || el.overlay.classList.contains('is-loading')) return;
    const stale = JSON.stringify(options()) !== shownSettings;
    el.overlay.classList.toggle('is-stale', stale);
    if (el.image.hasAttribute('src')) el.badge.textContent = stale ? ANIMATED_TEXTS.stale : shownBadge;
  }

  on(el.button, 'click', () => {
    // Pressed again while an up-to-date preview plays: back to the video.
    if (isShown() && !el.overlay.classList.contains('is-stale') && !el.overlay.classList.contains('is-loading')
      && el.image.hasAttribute('src')) {
      close();
      return;
    }
    start();
  });
  on(el.overlay, 'click', close);
  on($('video'), 'play', close);
  on($('render-toggle'), 'click', close);

  return { close, refreshStale, isShown };
}
