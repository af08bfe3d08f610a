// Names for the save dialog: never the video itself, always the format's extension.
import { defaultSavePath } from './format.js';

const EXTENSIONS = { gif: ['gif'], apng: ['png', 'apng'] };

// Two spellings of one path on a case-blind disk count as the same file.
function samePath(a, b) {
  return a.toLowerCase() === b.toLowerCase();
}

// The video's own name with the format's extension; when that is the video itself (an animated GIF or
// PNG opened as input), the same with " (1)" before the extension, then " (2)", …
export function proposedSavePath(inputPath, extension) {
  const plain = defaultSavePath(inputPath, extension);
  if (!samePath(plain, inputPath)) return plain;
  const stem = plain.slice(0, plain.length - extension.length - 1);
  for (let n = 1; ; n += 1) {
    const candidate = `${stem} (${n}).${extension}`;
    if (!samePath(candidate, inputPath)) return candidate;
  }
}

// The chosen path as is when its name ends with one of the format's extensions (any case) after a name
// of its own (".gif" alone is a hidden file without extension); otherwise with the format's first
// extension appended.
export function withFormatExtension(path, format) {
  const allowed = EXTENSIONS[format] ?? EXTENSIONS.gif;
  const name = path.slice(Math.max(path.lastIndexOf('/'), path.lastIndexOf('\\')) + 1).toLowerCase();
  const has = (extension) => name.endsWith(`.${extension}`) && name.length > extension.length + 1;
  if (allowed.some(has)) return path;
  return `${path}.${allowed[0]}`;
}
