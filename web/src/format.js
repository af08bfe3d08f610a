// Pure formatting helpers; no DOM here so node can test them.

// x * scale as an integer, with the binary noise of x removed first (1.005 * 100 is 100.49999…).
export function scaledRound(x, scale) {
  return Math.round(Number((x * scale).toPrecision(12)));
}

// One decimal with a decimal point, whatever the locale.
export function fixed1(x) {
  return (scaledRound(x, 10) / 10).toFixed(1);
}

// Between a number and its unit (and inside « »), so "102 Ko" never breaks across lines.
export const NBSP = '\u00A0';

// A number and its unit, held together.
export const withUnit = (number, unit) => `${number}${NBSP}${unit}`;

// "480 × 270 px" on one line.
export const formatDimensions = (width, height) => `${width}${NBSP}×${NBSP}${withUnit(height, 'px')}`;

// A count and its noun, singular for 0 and 1 as French has it: "1 image", "150 images".
export function formatCount(count, singular, plural = `${singular}s`) {
  return withUnit(count, Math.abs(count) < 2 ? singular : plural);
}

// The playhead's clock: hundredths, so each frame up to 100 i/s reads apart from the next one.
export function formatClock(seconds) {
  const hundredths = Math.max(0, Math.floor(Number((seconds * 100).toPrecision(12))));
  const minutes = Math.floor(hundredths / 6000);
  const rest = ((hundredths - minutes * 6000) / 100).toFixed(2).padStart(5, '0');
  return `${minutes}:${rest.replace('.', ',')}`;
}

// Rounded to tenths before splitting, so 59.97 s reads 1:00,0 and never 0:60,0; a decimal comma, as the
// lengths of time are written.
export function formatTime(seconds) {
  const tenths = Math.max(0, scaledRound(seconds, 10));
  const minutes = Math.floor(tenths / 600);
  const rest = ((tenths - minutes * 600) / 10).toFixed(1).padStart(4, '0');
  return `${minutes}:${rest.replace('.', ',')}`;
}

export function formatSize(bytes) {
  if (bytes < 1048576) return withUnit(Math.round(bytes / 1024), 'Ko');
  const megabytes = (bytes / 1048576).toFixed(1);
  // From 1 024 Mo, as it would be written, the figure is in Go.
  if (Number(megabytes) >= 1024) return withUnit((bytes / 1073741824).toFixed(1).replace('.', ','), 'Go');
  return withUnit(megabytes.replace('.', ','), 'Mo');
}

// A number of megabytes as the user typed or picked it: "0,1 Mo", "10 Mo", never converted to Ko.
export function formatMegabytes(megabytes) {
  return withUnit(String(Number(Number(megabytes).toPrecision(12))).replace('.', ','), 'Mo');
}

// A length of time shown to the user: one decimal, decimal comma.
export function formatLength(seconds) {
  return fixed1(seconds).replace('.', ',');
}

// A name that is not UTF-8 reaches the page with each such byte as one code point U+10FF80..U+10FFFF
// (U+10FF00 + the byte). The page keeps that text to send back; shown, the bytes read as UTF-8 with U+FFFD
// for what is not, as the file manager shows them.
const ESCAPED_BYTE = /[\u{10FF80}-\u{10FFFF}]/u;

export function isEscapedByte(codePoint) {
  return codePoint >= 0x10ff80 && codePoint <= 0x10ffff;
}

export function shownText(text) {
  if (!ESCAPED_BYTE.test(text)) return text;
  const encoder = new TextEncoder();
  const bytes = [];
  for (const character of text) {
    const codePoint = character.codePointAt(0);
    if (isEscapedByte(codePoint)) bytes.push(codePoint - 0x10ff00);
    else bytes.push(...encoder.encode(character));
  }
  return new TextDecoder().decode(new Uint8Array(bytes));
}

export function baseName(path) {
  const cut = Math.max(path.lastIndexOf('/'), path.lastIndexOf('\\'));
  return cut < 0 ? path : path.slice(cut + 1);
}

// The text after the last "." (the whole path without one), lower case; a dot in a folder name gives a text
// with a separator in it, which no extension matches.
export function extensionOf(path) {
  return path.slice(path.lastIndexOf('.') + 1).toLowerCase();
}

export function isVideoPath(path, extensions) {
  return extensions.includes(extensionOf(path));
}

// The input path with its own extension (if any) swapped for the output's.
export function defaultSavePath(inputPath, extension) {
  return `${inputPath.replace(/\.[^./\\]+$/, '')}.${extension}`;
}
