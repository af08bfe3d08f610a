// Trimming from the keyboard in the real application: frame steps land on the frame the rendered view
// encodes, I and O mark the selection, Home and End go back to the marks. Each frame of the video has a grey
// level of its own, so the rendered picture tells which frame FFmpeg encoded.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { Session, waitFor } from "./webdriver-client.mjs";

const binary = process.env.ZAFRO_AUTOMATION_BIN;
const RIGHT = "\uE014";
const LEFT = "\uE012";
const SHIFT = "\uE008";
const HOME = "\uE011";
const END = "\uE010";
let scratch;
let video;

before(() => {
    assert.ok(binary, "ZAFRO_AUTOMATION_BIN names the automation build");
    scratch = mkdtempSync(join(tmpdir(), "zafro trim keys "));
    video = join(scratch, "grey steps.mp4");
    // 30 i/s, frame n at grey level 12 n (n < 20), then white.
    execFileSync("/usr/bin/ffmpeg", ["-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
        "color=c=black:s=64x64:r=30:d=2,format=gray,geq=lum='min(255,12*N+16)'", "-c:v", "libx264",
        "-preset", "veryfast", "-pix_fmt", "yuv420p", "-g", "10", video]);
});

after(() => {
    if (scratch) rmSync(scratch, { recursive: true, force: true });
});

// The rendered frame's middle grey level, read from its decoded image.
function renderedGrey(app) {
    return app.scriptAsync(
        "const done = arguments[0]; const img = document.getElementById('frame-preview-image');" +
            "img.decode().then(() => { const c = document.createElement('canvas'); c.width = img.naturalWidth;" +
            "  c.height = img.naturalHeight; const g = c.getContext('2d'); g.drawImage(img, 0, 0);" +
            "  done(g.getImageData(c.width >> 1, c.height >> 1, 1, 1).data[0]); }, () => done(null));",
    );
}

const currentTime = (app) => app.script("return document.getElementById('video').currentTime;");

// Turns the rendered view on and waits for the frame rendered at the playhead now.
async function renderedAtPlayhead(app) {
    await app.script("document.getElementById('frame-preview-image').removeAttribute('src');");
    await app.click("#render-toggle");
    await waitFor("the rendered frame", () =>
        app.script("const i = document.getElementById('frame-preview-image');" +
            "return i.getAttribute('src') !== null && !document.getElementById('frame-preview').classList.contains('is-loading');"),
    );
    const grey = await renderedGrey(app);
    await app.click("#render-toggle");
    await app.script("document.querySelector('.stage').focus();");
    return grey;
}

test("arrows step frames the rendered view encodes; I and O mark the selection; Home and End go to it", async () => {
    const app = await Session.start(binary, [video]);
    try {
        await waitFor("the editor", () => app.displayed("#edit-view"), { timeout: 60000 });
        await waitFor("the video", () => app.script("return document.getElementById('video').readyState >= 2;"));
        await app.script("document.querySelector('.stage').focus();");

        // Frame n is grey 12 n + 16: the frame FFmpeg encodes at the playhead is the frame stepped to.
        const frameOf = (grey) => Math.round((grey - 16) / 12);
        await app.press(RIGHT, RIGHT);
        assert.equal(await currentTime(app), 0.067);
        assert.equal(frameOf(await renderedAtPlayhead(app)), 2);
        await app.press(RIGHT);
        assert.equal(await currentTime(app), 0.1);
        assert.equal(frameOf(await renderedAtPlayhead(app)), 3);
        await app.press(RIGHT, RIGHT, RIGHT, RIGHT, LEFT);
        assert.equal(await currentTime(app), 0.2);
        assert.equal(frameOf(await renderedAtPlayhead(app)), 6);
        await app.press(LEFT, LEFT, LEFT, LEFT);

        await app.press("i");
        assert.equal(await app.script("return document.getElementById('start-input').value;"), "0.1");
        await app.press([SHIFT, RIGHT]);
        assert.equal(await currentTime(app), 1.067);
        await app.press("o");
        // The frame at 1.067 s is kept: the selection ends where the next one begins.
        assert.equal(await app.script("return document.getElementById('end-input').value;"), "1.1");
        await app.press(HOME);
        assert.equal(await currentTime(app), 0.067);
        await app.press(END);
        assert.equal(await currentTime(app), 1.067);
        await app.press(" ");
        await waitFor("playback", () => app.script("return !document.getElementById('video').paused;"));
        await app.press(" ");
        await waitFor("the pause", () => app.script("return document.getElementById('video').paused;"));
    } finally {
        await app.close();
    }
});
