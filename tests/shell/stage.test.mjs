// The stage in the real application keeps showing the frame at the playhead: after typed selection bounds
// that leave the playhead outside them, and after an export cancelled with Escape.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { execFile, execFileSync } from "node:child_process";
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { promisify } from "node:util";
import { Session, sleep, waitFor } from "./webdriver-client.mjs";

const binary = process.env.ZAFRO_AUTOMATION_BIN;
const ESCAPE = "\uE00C";
const run = promisify(execFile);
const xdotool = async (...args) => (await run("xdotool", args.map(String))).stdout.trim();

async function windowsNamed(title) {
    try {
        return (await xdotool("search", "--onlyvisible", "--name", `^${title}$`)).split("\n").filter(Boolean);
    } catch {
        return []; // xdotool search fails when nothing matches
    }
}
let app;
let scratch;
let video;

before(async () => {
    assert.ok(binary, "ZAFRO_AUTOMATION_BIN names the automation build");
    scratch = mkdtempSync(join(tmpdir(), "zafro stage "));
    video = join(scratch, "mire.mp4");
    // A bright picture everywhere: a black stage cannot pass for it.
    execFileSync("/usr/bin/ffmpeg", ["-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
        "testsrc2=size=320x240:rate=30:duration=4,eq=brightness=0.3", "-c:v", "libx264", "-preset", "veryfast",
        "-pix_fmt", "yuv420p", video]);
    app = await Session.start(binary, [video]);
    await waitFor("the editor", () => app.displayed("#edit-view"), { timeout: 60000 });
    await waitFor("the video", () => app.script("return document.getElementById('video').readyState >= 2;"));
});

after(async () => {
    await app?.close();
    if (scratch) rmSync(scratch, { recursive: true, force: true });
});

// The share of the stage's video that is painted (not black), as it is on screen.
async function paintedShare() {
    const { rgba, width, height } = await app.elementShot("#video");
    let lit = 0;
    for (let i = 0; i < width * height; i += 1) {
        if (rgba[i * 4] + rgba[i * 4 + 1] + rgba[i * 4 + 2] > 120) lit += 1;
    }
    return lit / (width * height);
}

async function stageIsPainted(label) {
    let share = 0;
    await waitFor(`${label}: the picture on the stage`, async () => (share = await paintedShare()) > 0.5, {
        // A loaded machine paints a seek late.
        timeout: 10000,
        every: 200,
    }).catch((error) => assert.fail(`${error.message}: ${share}`));
}

// Types a value into a field as the user does (its text selected, then keys) and leaves it with Tab.
async function typeInto(selector, keys) {
    await app.script("document.querySelector(arguments[0]).focus();", [selector]);
    await app.press(["\uE009", "a"], ...keys.split(""), "\uE004");
}

test("bounds typed around the playhead leave the stage showing a frame", async () => {
    await app.script("const p = document.getElementById('playhead-range'); p.value = '3.5';" +
        "p.dispatchEvent(new Event('input', { bubbles: true }));");
    await stageIsPainted("at 3.5 s");
    await typeInto("#start-input", "1");
    await typeInto("#end-input", "2");
    await sleep(500);
    await stageIsPainted("after the bounds were typed");
    const state = await app.script("const v = document.getElementById('video');" +
        "return { time: v.currentTime, start: Number(document.getElementById('start-input').value)," +
        "  end: Number(document.getElementById('end-input').value) };");
    assert.deepEqual([state.start, state.end], [1, 2]);
    assert.ok(state.time >= 1 && state.time < 2, `the playhead went into the selection: ${state.time}`);
});

test("an export cancelled with Escape comes back to a stage that shows a frame", async () => {
    await app.script("document.getElementById('width-select').value = 'source';" +
        "document.getElementById('width-select').dispatchEvent(new Event('change', { bubbles: true }));");
    await app.click("#export-button");
    const [dialog] = await waitFor("the save dialog", async () => {
        const found = await windowsNamed("Enregistrer sous");
        return found.length ? found : undefined;
    }, { timeout: 30000 });
    await xdotool("windowfocus", dialog);
    await waitFor("the dialog to take the keyboard", async () => (await xdotool("getwindowfocus")) === dialog);
    await xdotool("key", "--clearmodifiers", "Return");
    await waitFor("the export", () => app.displayed("#progress-block"), { timeout: 30000 });
    await app.press(ESCAPE);
    await waitFor("the editor again", () => app.displayed("#edit-view"), { timeout: 30000 });
    await stageIsPainted("after the cancel");
});
