// A failed export's text made readable: our own French first line, a sentence for the causes a user can
// act on, and FFmpeg's lines kept apart, verbatim.

export const FAILURE_HINTS = {
  outputRefused: "Impossible d'écrire dans ce dossier : choisissez un autre emplacement.",
  inputRefused: "La vidéo ne peut pas être lue : vérifiez les droits d'accès du fichier.",
  noSpace: 'Le disque est plein : libérez de la place ou choisissez un autre emplacement.',
  inputMissing: 'La vidéo est introuvable : elle a peut-être été déplacée, renommée ou supprimée.',
  folderMissing: "Le dossier d'enregistrement est introuvable : choisissez un autre emplacement.",
  controlledFolder: "Windows protège ce dossier (« Accès contrôlé aux dossiers » de la Sécurité Windows) : "
    + 'autorisez ZAFRO GIF dans Protection contre les virus et menaces > Gérer la protection contre les '
    + 'ransomware > Autoriser une application, ou choisissez un autre emplacement.',
};

const REFUSED = /Permission denied|Operation not permitted|Read-only file system/;
const MISSING = /No such file or directory/;

function folderOf(path) {
  const cut = Math.max(path.lastIndexOf('/'), path.lastIndexOf('\\'));
  return cut <= 0 ? path.slice(0, cut + 1) : path.slice(0, cut);
}

// Which of FAILURE_HINTS the lines point to, or null. FFmpeg names the file it failed on; the output may be
// a temporary file beside the chosen one, so the output side is recognised by its folder. The input is
// looked for first: it often lies in that same folder.
export function failureCause(lines, { input = '', output = '' } = {}) {
  const mentions = (line, text) => text !== '' && line.includes(text);
  if (lines.some((line) => line.includes('No space left on device'))) return 'noSpace';
  // The native side's own words for a refusal inside a folder Windows Security protects.
  if (lines.some((line) => line.includes('Controlled folder access'))) return 'controlledFolder';
  const folder = output ? folderOf(output) : '';
  for (const [pattern, onInput, onOutput] of [[MISSING, 'inputMissing', 'folderMissing'],
    [REFUSED, 'inputRefused', 'outputRefused']]) {
    if (lines.some((line) => pattern.test(line) && mentions(line, input))) return onInput;
    if (lines.some((line) => pattern.test(line) && mentions(line, folder))) return onOutput;
  }
  // "Error opening output files: Permission denied" names no file, but only the output is opened for writing.
  if (lines.some((line) => REFUSED.test(line) && /output/i.test(line))) return 'outputRefused';
  return null;
}

// { summary, details }: the first line and the hint (if any) for the error line; the other lines as they came.
export function explainFailure(text, paths) {
  const [first, ...rest] = String(text).split('\n');
  const cause = failureCause(rest, paths);
  return {
    summary: cause ? `${first}\n${FAILURE_HINTS[cause]}` : first,
    details: rest.join('\n'),
  };
}
