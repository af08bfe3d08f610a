// A video whose name is not UTF-8 (Latin-1 "café.mp4" in a folder "démo"), opened in the real window by
// "Open with" and by a drop: the editor shows it, it plays from the local-file server, and an export
// beside it lands in that same folder. The page holds the name's text form: each byte that is not UTF-8
// as the code point U+10FF00 + byte.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { chmodSync, existsSync, mkdirSync, mkdtempSync, readFileSync, renameSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { Session, waitFor } from "./webdriver-client.mjs";
import { dropOnWindow } from "./x-drop.mjs";

const binary = process.env.ZAFRO_AUTOMATION_BIN;
const dragSource = process.env.ZAFRO_DRAG_SOURCE;
let scratch;
const bytes = (...parts) => Buffer.concat(parts.map((part) => (typeof part === "string" ? Buffer.from(part) : Buffer.from(part))));
// The folder and the video, as the disk holds them and as the page holds them.
const E9 = [0xe9];
let folderBytes;
let videoBytes;
let videoText;
let videoUri;

before(() => {
    assert.ok(binary, "ZAFRO_AUTOMATION_BIN names the automation build");
    assert.ok(dragSource, "ZAFRO_DRAG_SOURCE names the drag source");
    scratch = mkdtempSync(join(tmpdir(), "zafro-byte-names-"));
    folderBytes = bytes(`${scratch}/d`, E9, "mo");
    videoBytes = bytes(folderBytes, "/caf", E9, ".mp4");
    videoText = `${scratch}/d\u{10FFE9}mo/caf\u{10FFE9}.mp4`;
    videoUri = `file://${scratch.split("/").map(encodeURIComponent).join("/")}/d%E9mo/caf%E9.mp4`;
    mkdirSync(folderBytes);
    const plain = join(scratch, "plain.mp4");
    execFileSync("/usr/bin/ffmpeg", ["-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
        "testsrc2=size=320x240:rate=30:duration=3", "-c:v", "libx264", "-preset", "veryfast", "-pix_fmt", "yuv420p",
        plain]);
    renameSync(plain, videoBytes);
});

after(() => {
    if (scratch) rmSync(scratch, { recursive: true, force: true });
});

async function withApp(start, body) {
    const app = await start();
    try {
        await body(app);
    } finally {
        await app.close();
    }
}

// A node.js command line carries only UTF-8: "Open with" gets the name's bytes through a script.
function openWithScript() {
    const script = bytes(join(scratch, "open-with.sh"));
    const quoted = (text) => bytes("'", text, "'");
    writeFileSync(script, bytes("#!/bin/sh\nexec ", quoted(binary), ' "$@" ', quoted(videoBytes), "\n"));
    chmodSync(script, 0o755);
    return script.toString();
}

async function seesTheVideoPlaying(app) {
    await waitFor("the editor", () => app.displayed("#edit-view"), { timeout: 60000 });
    assert.equal(await app.displayed("#drop-error"), false);
    const name = await app.script("return document.getElementById('file-name').textContent;");
    assert.equal(name, "caf\uFFFD.mp4");
    // The page kept the exact text: its URL names the file by it.
    const source = await app.script(
        "const v = document.getElementById('video');" +
            "return {src: v.currentSrc, expected: window.__zafro.fileBase + encodeURIComponent(arguments[0])};",
        [videoText],
    );
    assert.equal(source.src, source.expected);
    await waitFor("the first frame", () => app.script("return document.getElementById('video').readyState >= 2;"), {
        timeout: 30000,
    });
    const size = await app.script("const v = document.getElementById('video'); return [v.videoWidth, v.videoHeight];");
    assert.deepEqual(size, [320, 240]);
    await app.click("#play-button");
    await waitFor(
        "playback to advance",
        async () => {
            const now = await app.script(
                "const v = document.getElementById('video'); return {t: v.currentTime, paused: v.paused};",
            );
            return !now.paused && now.t > 0.5 ? now : undefined;
        },
        { timeout: 30000 },
    );
}

// An export beside the input, to the page's own default name for it.
async function exportsBeside(app, name) {
    const output = videoText.replace(/caf\u{10FFE9}\.mp4$/u, name);
    const answer = await app.scriptAsync(
        "const [request, done] = arguments;" +
            "window.__zafro.post(JSON.stringify(request)).then(ok => done({ok}), e => done({error: e.message}));",
        [{ cmd: "export_animation", args: { options: { input: videoText, output, format: "gif", start: 0, end: 1,
            fps: 10, width: 160, loopCount: 0, colors: 64, dither: "sierra2_4a" } } }],
    );
    assert.ok(answer.ok, JSON.stringify(answer));
    return output;
}

test("Open with: a name that is not UTF-8 opens, plays and exports beside itself", async () => {
    await withApp(() => Session.start(openWithScript(), []), async (app) => {
        await seesTheVideoPlaying(app);
        await exportsBeside(app, "caf\u{10FFE9}.gif");
        const written = bytes(folderBytes, "/caf", E9, ".gif");
        assert.ok(existsSync(written), "the GIF is in the folder of the same bytes");
        assert.equal(readFileSync(written).subarray(0, 6).toString(), "GIF89a");
        assert.equal(existsSync(`${scratch}/d\uFFFDmo`), false);
    });
});

test("a drop of a name that is not UTF-8 opens and plays it", async () => {
    await withApp(() => Session.start(binary, []), async (app) => {
        await waitFor("the page's bridge", () =>
            app.script("return typeof window.__zafro?.onEvent === 'function';"));
        await dropOnWindow(app, dragSource, videoUri, () => seesTheVideoPlaying(app));
        await exportsBeside(app, "d\u{10FFFF}.gif");
        assert.ok(existsSync(bytes(folderBytes, "/d", [0xff], ".gif")));
    });
});
