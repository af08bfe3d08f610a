// Quick changes of every editor setting in the real window, each one superseding the estimate, the
// rendered frame and the animated preview before it, interleaved with exports, cancels and page reloads:
// replies (values and errors) come back in bursts. The window's process must stay up throughout, and the
// page must still get its own answers afterwards.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { mkdtempSync, readdirSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { Session, sleep, waitFor } from "./webdriver-client.mjs";

const binary = process.env.ZAFRO_AUTOMATION_BIN;
const SECONDS = Number(process.env.ZAFRO_BURST_SECONDS || 150);

let app;
let scratch;
let video;

before(async () => {
    assert.ok(binary, "ZAFRO_AUTOMATION_BIN names the automation build");
    scratch = mkdtempSync(join(tmpdir(), "zafro-burst-"));
    video = join(scratch, "clip.mp4");
    execFileSync("/usr/bin/ffmpeg", ["-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
        "testsrc2=size=640x360:rate=25:duration=8", "-c:v", "libx264", "-preset", "veryfast", "-g", "25",
        "-pix_fmt", "yuv420p", video]);
    // Opened with the program, as "Open with" does: the shell then serves the file after every reload too.
    app = await Session.start(binary, [video]);
    // A crashed window shows as a command that never answers: fail within seconds.
    app.timeout = 30000;
});

after(async () => {
    await app?.close();
    if (scratch) rmSync(scratch, { recursive: true, force: true });
});

const editorOpen = () => app.script("return !document.getElementById('edit-view').hidden;");

// One round of a user's quick changes, done in the page the way the controls report them.
const CHANGE = `
const [seed, input] = arguments;
let s = seed;
const next = (n) => { s = (s * 1103515245 + 12345) % 2147483648; return s % n; };
const $ = (id) => document.getElementById(id);
const slide = (id) => { const e = $(id); if (!e || e.disabled) return;
  const min = Number(e.min || 0), max = Number(e.max || 100), step = Number(e.step || 1);
  e.value = String(min + step * next(Math.floor((max - min) / step) + 1));
  e.dispatchEvent(new Event('input', {bubbles: true})); e.dispatchEvent(new Event('change', {bubbles: true})); };
const pick = (id) => { const e = $(id); if (!e || e.disabled || !e.options.length) return;
  const usable = [...e.options].filter((o) => !o.disabled && !/custom|personnal/i.test(o.value + o.text));
  if (!usable.length) return;
  e.value = usable[next(usable.length)].value; e.dispatchEvent(new Event('change', {bubbles: true})); };
const type = (id, text) => { const e = $(id); if (!e || e.disabled) return; e.value = text;
  e.dispatchEvent(new Event('input', {bubbles: true})); e.dispatchEvent(new Event('change', {bubbles: true})); };
const click = (id) => { const e = $(id); if (e && !e.disabled && !e.hidden) e.click(); };
const steps = [
  () => slide('fps-range'), () => slide('colors-range'), () => pick('dither-select'),
  () => pick('width-select'), () => pick('apng-colors-select'), () => pick('apng-compression-select'),
  () => pick('speed-select'), () => pick('playback-select'), () => pick('repeat-select'),
  () => pick('pause-select'), () => pick('rotate-select'), () => pick('flip-select'),
  () => pick('crop-preset'), () => click(next(2) ? 'tab-gif' : 'tab-apng'),
  () => type('start-input', String(next(30) / 10).replace('.', ',')),
  () => type('end-input', String(3 + next(50) / 10).replace('.', ',')),
  () => slide('playhead-range'), () => click('render-toggle'), () => click('animated-preview-button'),
];
for (let i = 0; i < 12; ++i) steps[next(steps.length)]();
// Superseding requests straight through the bridge as well, answered by values and errors.
const z = window.__zafro;
const options = {input, output: '', format: 'gif', fps: 10, width: 320,
  start: 0, end: 2, colors: 64, dither: 'bayer', loopCount: 0};
for (let i = 0; i < 6; ++i) {
  z.post(JSON.stringify({cmd: 'estimate_output_size', args: {options: {...options, fps: 5 + next(20)}}})).catch(() => {});
  z.post(JSON.stringify({cmd: 'render_preview_frame', args: {options, time: next(70) / 10}})).catch(() => {});
  z.post(JSON.stringify({cmd: 'no_such_command', args: {}})).catch(() => {});
}
return null;`;

// An export straight through the bridge, cancelled at once or left to finish.
const EXPORT = `
const [input, output, cancel] = arguments;
const z = window.__zafro;
const options = {input, output, format: cancel ? 'apng' : 'gif', fps: 10, width: 240, start: 0, end: 3,
  colors: 128, dither: 'sierra2_4a', loopCount: 0};
window.lastExport = z.post(JSON.stringify({cmd: 'export_animation', args: {options}}))
  .then((t) => ({ok: t}), (e) => ({error: e.message}));
if (cancel) setTimeout(() => z.post(JSON.stringify({cmd: 'cancel_conversion', args: {}})).catch(() => {}), 150);
return null;`;

const REOPEN = `
window.__zafro.onEvent('drag-drop', {type: 'drop', paths: [arguments[0]], position: {x: 1, y: 1}});
return null;`;

test(`${SECONDS} s of quick setting changes, exports and reloads keep the window up`, async () => {
    await waitFor("the editor", editorOpen, { timeout: 60000 });
    const end = Date.now() + SECONDS * 1000;
    let round = 0;
    let exports = 0;
    while (Date.now() < end) {
        round += 1;
        await app.script(CHANGE, [round * 7919, video]);
        if (round % 9 === 0) {
            exports += 1;
            await app.script(EXPORT, [video, join(scratch, `out-${exports}.gif`), exports % 2 === 0]);
        }
        if (round % 23 === 0) {
            await app.script("location.reload(); return null;");
            await waitFor("the reloaded page", () => app.script("return document.readyState === 'complete';"));
            // The page may still be starting: the drop is made again until the editor opens.
            await waitFor("the editor after a reload", async () => {
                if (await editorOpen()) return true;
                await app.script(REOPEN, [video]);
                return undefined;
            }, { timeout: 60000, every: 3000 });
        }
        await sleep(40 + (round % 5) * 30);
    }
    assert.ok(round > 50, `only ${round} rounds ran`);

    // Still answering: the page's own calls settle with their own answers, values and errors alike.
    await waitFor("the last export to end", async () => {
        const state = await app.script(
            "return window.lastExport === undefined ? 'none' : Promise.race([window.lastExport.then(() => 'done'), " +
                "new Promise((r) => setTimeout(() => r('running'), 200))]);");
        return state !== "running";
    }, { timeout: 60000 });
    const answers = await app.script(`
        const z = window.__zafro;
        const ask = (cmd, args) => z.post(JSON.stringify({cmd, args})).then((t) => ({ok: JSON.parse(t)}), (e) => ({error: e.message}));
        return Promise.all([ask('no_such_command', {}), ask('probe_video', {path: arguments[0]}), ask('ready', {})]);`,
        [video]);
    assert.deepEqual(answers[0], { error: "Commande inconnue : no_such_command." });
    assert.equal(answers[1].ok?.width, 640, JSON.stringify(answers[1]));
    assert.deepEqual(answers[2], { ok: null });
    const written = readdirSync(scratch).filter((name) => name.startsWith("out-"));
    assert.ok(written.length > 0, `no export finished in ${round} rounds`);
    console.log(`burst: ${round} rounds, ${exports} exports started, ${written.length} written`);
});
