import { isEscapedByte } from './format.js';

// One name of a POSIX path for a URI: a byte that is not UTF-8 (see shownText) as that byte's own "%XX".
function encodeName(name) {
  let encoded = '';
  for (const character of name) {
    const codePoint = character.codePointAt(0);
    encoded += isEscapedByte(codePoint)
      ? `%${(codePoint - 0x10ff00).toString(16).toUpperCase()}`
      : encodeURIComponent(character);
  }
  return encoded;
}

// The file: URI of an absolute path, each name escaped (Windows paths as file:///C:/...).
export function fileUri(path, system) {
  if (system === 'windows' || /^[A-Za-z]:[\\/]/.test(path)) {
    const parts = path.replace(/\\/g, '/').split('/');
    // A UNC path "\\server\share" keeps its server as the URI's host.
    if (path.startsWith('\\\\') || path.startsWith('//')) {
      return `file://${parts.slice(2).map(encodeURIComponent).join('/')}`;
    }
    return `file:///${parts[0]}/${parts.slice(1).map(encodeURIComponent).join('/')}`;
  }
  return `file://${path.split('/').map(encodeName).join('/')}`;
}
