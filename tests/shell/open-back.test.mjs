// Opening a file and going straight back, many times over, with an animated GIF and an MP4: the page must
// answer every later call (a media element torn down mid-load once hung the web process for good).
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { Session, sleep, waitFor } from "./webdriver-client.mjs";
import { dropOnWindow } from "./x-drop.mjs";

const binary = process.env.ZAFRO_AUTOMATION_BIN;
const dragSourceBinary = process.env.ZAFRO_DRAG_SOURCE;
const CYCLES = 64;

let app;
let scratch;
let gif;
let mp4;

before(async () => {
    assert.ok(binary, "ZAFRO_AUTOMATION_BIN names the automation build");
    scratch = mkdtempSync(join(tmpdir(), "zafro open-back "));
    const ffmpeg = (...args) => execFileSync("/usr/bin/ffmpeg", ["-hide_banner", "-loglevel", "error", "-y", ...args]);
    gif = join(scratch, "anim été.gif");
    ffmpeg("-f", "lavfi", "-i", "testsrc2=size=320x240:rate=10:duration=3,split[a][b];[a]palettegen[p];[b][p]paletteuse",
        gif);
    mp4 = join(scratch, "clip été.mp4");
    ffmpeg("-f", "lavfi", "-i", "testsrc2=size=320x240:rate=30:duration=4", "-c:v", "libx264", "-preset", "veryfast",
        "-pix_fmt", "yuv420p", mp4);
    app = await Session.start(binary);
    // A hung web process shows as a command that never answers: fail within seconds, not minutes.
    app.timeout = 20000;
});

after(async () => {
    await app?.close();
    if (scratch) rmSync(scratch, { recursive: true, force: true });
});

const shown = (id) => app.script(`return !document.getElementById('${id}').hidden;`);

// What the shell does for a file dropped on the window, minus the X drag: once the shell has seen each
// file really dropped (it serves only files the user opened), the cycles hand them to the page directly.
const drop = (path) =>
    app.script("window.__zafro.onEvent('drag-drop', {type: 'drop', paths: [arguments[0]], position: {x: 1, y: 1}});",
        [path]);

test(`${CYCLES} fast open/back cycles with a GIF and an MP4 leave the page answering`, async () => {
    assert.ok(dragSourceBinary, "ZAFRO_DRAG_SOURCE names the drag source program");
    await waitFor("the drop screen", () => shown("drop-view"));
    for (const path of [gif, mp4]) {
        await dropOnWindow(app, dragSourceBinary, path, () => waitFor("the editor", () => shown("edit-view")));
        await app.click("#back-button");
        await waitFor("the drop screen", () => shown("drop-view"), { timeout: 10000 });
    }
    for (let cycle = 0; cycle < CYCLES; cycle++) {
        const path = cycle % 2 === 0 ? gif : mp4;
        // Leave at different moments of the load: at once, a little later, or once playback has started.
        const moment = Math.floor(cycle / 2) % 4;
        try {
            await drop(path);
            await waitFor("the editor", () => shown("edit-view"), { timeout: 30000, every: 10 });
            if (moment === 1) await sleep(30);
            if (moment === 2) await sleep(150);
            if (moment === 3) await app.click("#play-button");
            await app.click("#back-button");
            await waitFor("the drop screen", () => shown("drop-view"), { timeout: 10000, every: 10 });
        } catch (error) {
            assert.fail(`cycle ${cycle} (${path === gif ? "GIF" : "MP4"}, moment ${moment}): ${error.message}`);
        }
    }

    // Afterwards the page still works: the video is gone from the element, and a video opens and plays.
    await waitFor("the last video to be taken down",
        () => app.script("return !document.getElementById('video').hasAttribute('src');"), { timeout: 10000 });
    await drop(mp4);
    await waitFor("the editor", () => shown("edit-view"), { timeout: 30000 });
    await waitFor("the first frame", () => app.script("return document.getElementById('video').readyState >= 2;"),
        { timeout: 30000 });
    await app.click("#play-button");
    await waitFor("playback to advance",
        () => app.script("const v = document.getElementById('video'); return !v.paused && v.currentTime > 0.3;"),
        { timeout: 30000 });
    assert.equal(await shown("video-fallback"), false);
    assert.equal(await app.get("/url"), "zafro://app/index.html");
});
