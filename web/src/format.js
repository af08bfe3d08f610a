// Pure formatting helpers; no DOM here so node can test them.

// x * scale as an integer, with the binary noise of x removed first (1.005 * 100 is 100.49999…).
export function scaledRound(x, scale) {
  return Math.round(Number((x * scale).toPrecision(12)));
}

// One decimal with a decimal point, whatever the locale.
export function fixed1(x) {
  return (scaledRound(x, 10) / 10).toFixed(1);
}

// Rounded to tenths before splitting, so 59.97 s reads 1:00.0 and never 0:60.0.
export function formatTime(seconds) {
  const tenths = Math.max(0, scaledRound(seconds, 10));
  const minutes = Math.floor(tenths / 600);
  const rest = ((tenths - minutes * 600) / 10).toFixed(1).padStart(4, '0');
  return `${minutes}:${rest}`;
}

export function formatSize(bytes) {
  if (bytes < 1048576) return `${Math.round(bytes / 1024)} Ko`;
  return `${(bytes / 1048576).toFixed(1).replace('.', ',')} Mo`;
}

// A length of time shown to the user: one decimal, decimal comma.
export function formatLength(seconds) {
  return fixed1(seconds).replace('.', ',');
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
