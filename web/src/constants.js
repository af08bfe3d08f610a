export const VIDEO_EXTENSIONS = [
  'mp4', 'm4v', 'mov', 'mkv', 'webm', 'avi', 'mpg', 'mpeg', 'ts', 'mts', 'm2ts', 'flv', '3gp', 'wmv', 'asf', 'ogv',
  'gif', 'png', 'apng',
];

export const FORMAT_LABELS = { gif: 'GIF', apng: 'APNG' };

export const LONG_SELECTION_SECONDS = 15;
export const HEAVY_SIZE_BYTES = 10 * 1024 * 1024;
export const SLIDES_LIMIT_BYTES = 46 * 1024 * 1024;
export const ESTIMATE_DELAY_MS = 400;
export const PREVIEW_DELAY_MS = 200;

export const DITHER_HINTS = {
  sierra2_4a: 'Bon compromis : dégradés doux et grain discret. Le meilleur choix dans la plupart des cas.',
  floyd_steinberg:
    'Dégradés les plus fidèles, mais grain plus visible et fichier un peu plus lourd. Idéal pour les vidéos filmées.',
  bayer: "Trame régulière en petits motifs, à l'aspect «\u00A0rétro\u00A0». Donne les fichiers les plus légers.",
  none: "Aucun mélange de couleurs : aplats nets, mais dégradés en bandes. Idéal pour les logos, captures d'écran et dessins animés.",
};

export const APNG_COLOR_HINTS = {
  full: 'Qualité identique à la vidéo, transparence progressive (ombres, contours adoucis). Fichier plus lourd.',
  palette: "Fichier bien plus léger, mais la transparence n'a qu'un niveau : les bords adoucis deviennent nets.",
};

export const TEXTS = {
  notAVideo: 'Ce fichier ne semble pas être une vidéo.',
  pending: 'Calcul du poids…',
  alphaKept: "Transparence détectée : elle sera conservée dans l'APNG.",
  noAlpha: "Cette vidéo n'a pas de transparence : l'APNG sera opaque.",
  play: '\u25B6\uFE0E Lire',
  pause: '❚❚ Pause',
  revealWindows: "Afficher dans l'Explorateur",
  revealLinux: 'Afficher dans le gestionnaire de fichiers',
  analysingColours: 'Analyse des couleurs…',
  revealFailed: "Impossible d'ouvrir le gestionnaire de fichiers sur ce fichier.",
  videoFilter: 'Vidéos',
  cancelled: 'cancelled',
  // How the native side's refusal to reverse too many frames begins.
  reverseRefusedStart: "Trop d'images à garder en mémoire",
};
