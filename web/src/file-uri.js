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
  return `file://${path.split('/').map(encodeURIComponent).join('/')}`;
}
