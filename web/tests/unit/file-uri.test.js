import { test } from 'node:test';
import assert from 'node:assert/strict';
import { fileUri } from '../../src/file-uri.js';

test('file URIs escape each name and keep the separators', () => {
  const rows = [
    ['/home/léa/GIF #1/été 100%.gif', 'linux', 'file:///home/l%C3%A9a/GIF%20%231/%C3%A9t%C3%A9%20100%25.gif'],
    ['/tmp/a?b.gif', 'linux', 'file:///tmp/a%3Fb.gif'],
    // A name that is not UTF-8 (Latin-1 "démo/café"): each byte as itself.
    ['/tmp/d\u{10FFE9}mo/caf\u{10FFE9}.gif', 'linux', 'file:///tmp/d%E9mo/caf%E9.gif'],
    ['/x/\u{10FFED}\u{10FFA0}\u{10FF80} é.gif', 'linux', 'file:///x/%ED%A0%80%20%C3%A9.gif'],
    ['C:\\Users\\Léa\\Mes images\\a b.gif', 'windows', 'file:///C:/Users/L%C3%A9a/Mes%20images/a%20b.gif'],
    ['D:/x/y.png', 'windows', 'file:///D:/x/y.png'],
    ['\\\\serveur\\partage\\a b.gif', 'windows', 'file://serveur/partage/a%20b.gif'],
  ];
  for (const [path, system, uri] of rows) assert.equal(fileUri(path, system), uri, path);
});
