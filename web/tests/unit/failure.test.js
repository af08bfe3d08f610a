import { test } from 'node:test';
import assert from 'node:assert/strict';
import { FAILURE_HINTS, explainFailure, failureCause } from '../../src/failure.js';

const header = [
  "Input #0, mov,mp4,m4a,3gp,3g2,mj2, from '/home/u/Vidéos/clip d'été.mp4':",
  '      encoder         : Lavc59.37.100 libx264',
];
const paths = { input: "/home/u/Vidéos/clip d'été.mp4", output: '/home/u/Vidéos/clip.gif' };

// Tail lines as FFmpeg prints them for each cause.
test('the causes a user can act on are recognised from FFmpeg\'s lines', () => {
  const rows = [
    ['immutable or protected folder', ['/home/u/Vidéos/clip.gif: Operation not permitted'], 'outputRefused'],
    ['temporary file beside the output', ['/home/u/Vidéos/.clip.gif.part-1: Permission denied'], 'outputRefused'],
    ['read-only mount', ['/home/u/Vidéos/clip.gif: Read-only file system'], 'outputRefused'],
    ['folder protected by Windows Security', ['C:\\Users\\u\\Documents: Permission denied (Controlled folder access '
      + 'may protect this folder)'], 'controlledFolder'],
    ['refused, file not named', ['Error opening output files: Permission denied'], 'outputRefused'],
    ['input unreadable', ["/home/u/Vidéos/clip d'été.mp4: Permission denied"], 'inputRefused'],
    ['disk full', ['Error closing file /home/u/Vidéos/clip.gif: No space left on device', 'Conversion failed!'],
      'noSpace'],
    ['source gone', ["/home/u/Vidéos/clip d'été.mp4: No such file or directory"], 'inputMissing'],
    ['source gone, named through a protocol', ["file:/home/u/Vidéos/clip d'été.mp4: No such file or directory"],
      'inputMissing'],
    ['folder gone', ['/home/u/Vidéos/clip.gif: No such file or directory'], 'folderMissing'],
    ['another file missing', ['/usr/share/fonts/x.ttf: No such file or directory'], null],
    ['no known cause', ['Invalid data found when processing input'], null],
    ['the path alone is no cause', ["Input #0, mov, from '/home/u/Vidéos/clip d'été.mp4':"], null],
  ];
  for (const [label, tail, cause] of rows) {
    assert.equal(failureCause([...header, ...tail], paths), cause, label);
  }
});

test('the summary is the first line and the hint; the details are the other lines, verbatim', () => {
  const tail = [...header, '  lignes   avec  espaces  ', '', '/home/u/Vidéos/clip.gif: Operation not permitted'];
  const explained = explainFailure(['La conversion a échoué.', ...tail].join('\n'), paths);
  assert.deepEqual(explained, {
    summary: `La conversion a échoué.\n${FAILURE_HINTS.outputRefused}`,
    details: tail.join('\n'),
  });
  assert.deepEqual(explainFailure('La conversion a échoué.\n', paths), { summary: 'La conversion a échoué.', details: '' });
  assert.deepEqual(explainFailure('Encodage impossible.', paths), { summary: 'Encodage impossible.', details: '' });
  assert.deepEqual(explainFailure('La conversion a échoué.\nInvalid data found when processing input', paths),
    { summary: 'La conversion a échoué.', details: 'Invalid data found when processing input' });
});

test('hints are French sentences with plain apostrophes and spaces', () => {
  for (const hint of Object.values(FAILURE_HINTS)) {
    assert.match(hint, /^[A-ZÀ-Ý].* : .*\.$/);
    assert.equal(/[\u00A0\u2019]/.test(hint), false, hint);
  }
});
