// "Open with": the automation build started with a file path opens that video in the editor, exactly as a
// drop would; any other command line leaves the drop screen.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join, relative } from "node:path";
import { Session, sleep, waitFor } from "./webdriver-client.mjs";

const binary = process.env.ZAFRO_AUTOMATION_BIN;
let scratch;
let video;

before(() => {
    assert.ok(binary, "ZAFRO_AUTOMATION_BIN names the automation build");
    scratch = mkdtempSync(join(tmpdir(), "zafro open with "));
    video = join(scratch, "clip été #1.mp4");
    execFileSync("/usr/bin/ffmpeg", ["-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
        "testsrc2=size=320x240:rate=30:duration=2", "-c:v", "libx264", "-preset", "veryfast", "-pix_fmt", "yuv420p",
        video]);
});

after(() => {
    if (scratch) rmSync(scratch, { recursive: true, force: true });
});

// The name the editor shows (in the DOM: the header may clip it on screen).
const shownName = (app) => app.script("return document.getElementById('file-name').textContent;");

async function withApp(args, body) {
    const app = await Session.start(binary, args);
    try {
        await body(app);
    } finally {
        await app.close();
    }
}

// Once the page has answered a command of its own, an event queued at start has reached it; what it would
// do with that drop is then under way, so a short look settles that nothing opens.
async function staysOnDropScreen(app) {
    await waitFor("the page's bridge", () => app.script("return typeof window.__zafro?.onEvent === 'function';"));
    const answer = await app.scriptAsync(
        "const [request, done] = arguments;" +
            "window.__zafro.post(JSON.stringify(request)).then(ok => done({ok}), e => done({error: e.message}));",
        [{ cmd: "probe_video", args: { path: video } }],
    );
    assert.ok(answer.ok, JSON.stringify(answer));
    await sleep(3000);
    assert.equal(await app.displayed("#drop-view"), true);
    assert.equal(await app.displayed("#edit-view"), false);
    assert.equal(await app.script("return document.querySelector('#drop-error').hidden;"), true);
}

test("one existing path opens that video in the editor", async () => {
    await withApp([video], async (app) => {
        await waitFor("the editor", () => app.displayed("#edit-view"), { timeout: 60000 });
        assert.equal(await shownName(app), "clip été #1.mp4");
        assert.equal(await app.displayed("#drop-view"), false);
    });
});

test("a relative path is opened from the folder the program was started in", async () => {
    // WebKitWebDriver starts the browser in its own working folder, which is ours.
    await withApp([relative(process.cwd(), video)], async (app) => {
        await waitFor("the editor", () => app.displayed("#edit-view"), { timeout: 60000 });
        assert.equal(await shownName(app), "clip été #1.mp4");
    });
});

for (const [label, args] of [
    ["two arguments", () => [video, video]],
    ["a path that does not exist", () => [join(scratch, "missing.mp4")]],
    ["an option", () => ["--help"]],
]) {
    test(`${label}: the drop screen stays`, async () => {
        await withApp(args(), staysOnDropScreen);
    });
}
