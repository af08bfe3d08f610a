import { after, before } from 'node:test';
// Serves the built page, makes small real media with ffmpeg and opens it in Debian's chromium with
// window.__zafro faked as the shell defines it.
import { execFileSync } from 'node:child_process';
import { createReadStream, existsSync, mkdtempSync, readFileSync, rmSync, statSync } from 'node:fs';
import { createServer } from 'node:http';
import { tmpdir } from 'node:os';
import { delimiter, extname, join, resolve, sep } from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';

export const webRoot = resolve(fileURLToPath(new URL('../..', import.meta.url)));
export const distRoot = join(webRoot, 'dist');

const TYPES = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.css': 'text/css; charset=utf-8',
  '.webm': 'video/webm',
  '.gif': 'image/gif',
  '.png': 'image/png',
};

function findOnPath(names) {
  for (const dir of (process.env.PATH ?? '').split(delimiter)) {
    for (const name of names) {
      const candidate = join(dir, name);
      if (dir && existsSync(candidate)) return candidate;
    }
  }
  throw new Error(`none of ${names.join(', ')} on PATH`);
}

// A short real video (so the video element really plays) and a small GIF for the result screen.
export function makeFixtures() {
  const dir = mkdtempSync(join(tmpdir(), 'zafro-page-'));
  const ffmpeg = findOnPath(['ffmpeg']);
  const run = (args) => execFileSync(ffmpeg, ['-hide_banner', '-loglevel', 'error', '-y', ...args]);
  const clip = join(dir, 'clip.webm');
  run(['-f', 'lavfi', '-i', 'testsrc2=size=320x180:rate=25:duration=4', '-c:v', 'libvpx-vp9', '-b:v', '200k',
    '-deadline', 'realtime', '-cpu-used', '8', clip]);
  const gif = join(dir, 'result.gif');
  run(['-f', 'lavfi', '-i', 'testsrc2=size=160x90:rate=10:duration=1', gif]);
  const frame = join(dir, 'frame.gif');
  run(['-f', 'lavfi', '-i', 'testsrc2=size=160x90:rate=1:duration=1', '-frames:v', '1', frame]);
  const frameDataUrl = `data:image/gif;base64,${readFileSync(frame).toString('base64')}`;
  return { dir, clip, gif, frameDataUrl, cleanup: () => rmSync(dir, { recursive: true, force: true }) };
}

function serveFile(req, res, path) {
  const size = statSync(path).size;
  const headers = { 'Content-Type': TYPES[extname(path)] ?? 'application/octet-stream', 'Accept-Ranges': 'bytes' };
  const range = /^bytes=(\d*)-(\d*)$/.exec(req.headers.range ?? '');
  if (range) {
    const start = range[1] === '' ? Math.max(0, size - Number(range[2])) : Number(range[1]);
    const end = range[1] !== '' && range[2] !== '' ? Math.min(Number(range[2]), size - 1) : size - 1;
    res.writeHead(206, { ...headers, 'Content-Range': `bytes ${start}-${end}/${size}`, 'Content-Length': end - start + 1 });
    createReadStream(path, { start, end }).pipe(res);
    return;
  }
  res.writeHead(200, { ...headers, 'Content-Length': size });
  createReadStream(path).pipe(res);
}

// The page under the shell's policy; /files/<encoded absolute path> stands for the local-file scheme and only
// serves the fixtures folder.
export function startServer(filesRoot) {
  const csp = "default-src 'self'; img-src 'self' blob: data:; media-src 'self'; style-src 'self' 'unsafe-inline'; frame-src 'none'";
  const server = createServer((req, res) => {
    const url = new URL(req.url, 'http://127.0.0.1');
    if (url.pathname.startsWith('/files/')) {
      const path = resolve(decodeURIComponent(url.pathname.slice('/files/'.length)));
      if (!path.startsWith(filesRoot + sep) || !existsSync(path)) {
        res.writeHead(404).end();
        return;
      }
      // A name with "-slow" stands for a file that takes a while to come (a busy disk, a network share).
      if (path.includes('-slow')) {
        setTimeout(() => {
          if (res.destroyed || !existsSync(path)) res.destroy();
          else serveFile(req, res, path);
        }, 1500);
      }
      else serveFile(req, res, path);
      return;
    }
    const path = resolve(join(distRoot, url.pathname === '/' ? 'index.html' : url.pathname));
    if (!path.startsWith(distRoot + sep) || !existsSync(path) || statSync(path).isDirectory()) {
      res.writeHead(404).end();
      return;
    }
    res.setHeader('Content-Security-Policy', csp);
    serveFile(req, res, path);
  });
  return new Promise((done) => {
    server.listen(0, '127.0.0.1', () => {
      done({ origin: `http://127.0.0.1:${server.address().port}`, close: () => new Promise((r) => server.close(r)) });
    });
  });
}

export function launchBrowser() {
  return chromium.launch({
    executablePath: findOnPath(['chromium', 'chromium-browser']),
    // Scroll bars are part of what the layout tests check.
    ignoreDefaultArgs: ['--hide-scrollbars'],
    args: ['--disable-gpu', '--disable-background-networking', '--disable-component-update', '--disable-sync',
      '--no-first-run', '--autoplay-policy=no-user-gesture-required'],
  });
}

// Runs in the page before any of its scripts: window.__zafro exactly as the shell installs it, plus a
// recorder the tests drive. A command without a configured answer stays pending until the test answers it.
function installFake({ platform, preferences, dragsFiles }) {
  const fake = { calls: [], answers: {}, violations: [] };
  window.__zafroFake = fake;
  document.addEventListener('securitypolicyviolation', (event) => fake.violations.push(event.violatedDirective));
  fake.settle = (index, outcome) => {
    const call = fake.calls[index];
    if ('error' in outcome) call.reject(new Error(outcome.error));
    else call.resolve(JSON.stringify(outcome.result));
  };
  fake.emit = (name, payload) => window.__zafro.onEvent(name, payload);
  window.__zafro = {
    fileBase: `${location.origin}/files/`,
    platform,
    // Only the Windows shell says it runs the result's drag itself.
    ...(dragsFiles ? { dragsFiles: true } : {}),
    onEvent: null,
    post(message) {
      const { cmd, args } = JSON.parse(message);
      return new Promise((resolve, reject) => {
        const index = fake.calls.length;
        fake.calls.push({ cmd, args, at: performance.now(), resolve, reject });
        if (cmd === 'ready') return resolve('null');
        // The remembered settings the test gives (none by default); saves are kept in fake.saved.
        if (cmd === 'preferences_load' && !fake.answers[cmd]) return resolve(JSON.stringify(preferences ?? null));
        if (cmd === 'preferences_save' && !fake.answers[cmd]) {
          fake.saved = args.preferences;
          return resolve('null');
        }
        const answer = fake.answers[cmd];
        if (answer) fake.settle(index, typeof answer === 'function' ? answer(args) : answer);
      });
    },
  };
}

export async function openPage(browser, origin, options = {}) {
  const context = await browser.newContext({
    viewport: options.viewport ?? { width: 960, height: 720 },
    colorScheme: options.colorScheme ?? 'light',
    reducedMotion: options.reducedMotion ?? 'no-preference',
  });
  await context.addInitScript(installFake, {
    platform: options.platform ?? 'linux',
    preferences: options.preferences ?? null,
    dragsFiles: options.dragsFiles ?? false,
  });
  const page = await context.newPage();
  const errors = [];
  page.on('pageerror', (error) => errors.push(String(error)));
  await page.goto(`${origin}/index.html`);
  await page.waitForFunction(() => window.__zafroFake.calls.some((call) => call.cmd === 'ready'));
  return { page, context, errors };
}

// The calls made so far, without their settle functions.
export function calls(page, cmd) {
  return page.evaluate(
    (name) => window.__zafroFake.calls.map((c, index) => ({ index, cmd: c.cmd, args: c.args, at: c.at }))
      .filter((c) => !name || c.cmd === name),
    cmd ?? null,
  );
}

export async function waitForCalls(page, cmd, count) {
  await page.waitForFunction(
    ([name, n]) => window.__zafroFake.calls.filter((c) => c.cmd === name).length >= n,
    [cmd, count],
  );
  return calls(page, cmd);
}

export function settle(page, index, outcome) {
  return page.evaluate(([i, o]) => window.__zafroFake.settle(i, o), [index, outcome]);
}

export function setAnswer(page, cmd, outcome) {
  return page.evaluate(([name, o]) => {
    window.__zafroFake.answers[name] = o;
  }, [cmd, outcome]);
}

export function emit(page, name, payload) {
  return page.evaluate(([n, p]) => window.__zafroFake.emit(n, p), [name, payload]);
}

export const VIDEO_INFO = { duration: 4, width: 320, height: 180, fps: 25, hasAlpha: false, alphaUnsupported: false };

// Drops a file on the window and lets the probe answer info.
export async function dropVideo(page, path, info = VIDEO_INFO) {
  await setAnswer(page, 'probe_video', { result: info });
  await emit(page, 'drag-drop', { type: 'enter', paths: [path], position: { x: 10, y: 10 } });
  await emit(page, 'drag-drop', { type: 'drop', paths: [path], position: { x: 10, y: 10 } });
  await page.waitForSelector('#edit-view:not([hidden])');
}

// What a user's drag of a slider or typing in a field does: set the value, fire the event.
export function setControl(page, selector, value, event = 'input') {
  return page.evaluate(([s, v, e]) => {
    const element = document.querySelector(s);
    if (element.type === 'checkbox') element.checked = v;
    else element.value = String(v);
    element.dispatchEvent(new Event(e, { bubbles: true }));
  }, [selector, value, event]);
}

// Non-breaking spaces read as spaces here; where they must be is the typography test's own check.
export const text = (page, selector) => page.$eval(selector, (element) => element.textContent.replace(/\u00A0/g, ' '));
export const isHidden = (page, selector) => page.$eval(selector, (element) => element.hidden);
export const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// One fixture set, test server and browser for a test file, made before its tests and closed after them;
// pages opened through `open` are closed too.
export function browserSuite() {
  const opened = [];
  const suite = {
    fixtures: null,
    server: null,
    browser: null,
    async open(options) {
      const handle = await openPage(suite.browser, suite.server.origin, options);
      opened.push(handle.context);
      return handle;
    },
  };
  before(async () => {
    suite.fixtures = makeFixtures();
    suite.server = await startServer(suite.fixtures.dir);
    suite.browser = await launchBrowser();
  });
  after(async () => {
    for (const context of opened) await context.close();
    await suite.browser?.close();
    await suite.server?.close();
    suite.fixtures?.cleanup();
  });
  return suite;
}
