// The automation build of the real application, driven by WebKitWebDriver: the page loads from the embedded
// origin and a command goes through the bridge to FFmpeg and back.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { Session } from "./webdriver-client.mjs";

const binary = process.env.ZAFRO_AUTOMATION_BIN;
let app;
let scratch;

// Sends one request through the page's bridge object; answers {ok: text} or {error: message}.
const post = (request) =>
    app.scriptAsync(
        "const [request, done] = arguments;" +
            "window.__zafro.post(JSON.stringify(request)).then(ok => done({ok}), e => done({error: e.message}));",
        [request],
    );

before(async () => {
    assert.ok(binary, "ZAFRO_AUTOMATION_BIN names the automation build");
    scratch = mkdtempSync(join(tmpdir(), "zafro webdriver "));
    app = await Session.start(binary);
});

after(async () => {
    await app?.close();
    if (scratch) rmSync(scratch, { recursive: true, force: true });
});

test("the automation build shows the application's page in the main window", async () => {
    assert.equal(await app.get("/url"), "zafro://app/index.html");
    assert.equal(await app.get("/title"), "ZAFRO GIF");
    // The first screen: the drop zone alone.
    assert.equal(await app.displayed("#drop-view"), true);
    assert.equal(await app.displayed("#edit-view"), false);
    assert.equal(await app.displayed("#result-view"), false);
    assert.match(await app.text("#drop-zone"), /^Glissez une vidéo ici\s+ou cliquez pour en choisir une/);
    const bridge = await app.script(
        "const z = window.__zafro; return {post: typeof z.post, platform: z.platform, fileBase: z.fileBase," +
            " listening: typeof z.onEvent};",
    );
    assert.equal(bridge.post, "function");
    assert.equal(bridge.platform, "linux");
    assert.match(bridge.fileBase, /^http:\/\/127\.0\.0\.1:\d+\//);
    assert.equal(bridge.listening, "function", "the page's bridge module took the events");
});

test("probe_video goes through the bridge to FFmpeg and back", async () => {
    const video = join(scratch, "clip été #1.mp4");
    execFileSync("/usr/bin/ffmpeg", ["-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
        "testsrc2=size=320x240:rate=30:duration=2", "-c:v", "libx264", "-preset", "veryfast", "-pix_fmt", "yuv420p",
        video]);
    const answer = await post({ cmd: "probe_video", args: { path: video } });
    assert.ok(answer.ok, JSON.stringify(answer));
    const info = JSON.parse(answer.ok);
    assert.deepEqual(Object.keys(info), ["duration", "width", "height", "fps", "hasAlpha"]);
    assert.equal(info.width, 320);
    assert.equal(info.height, 240);
    assert.ok(Math.abs(info.duration - 2) < 0.1, `duration ${info.duration}`);

    const refused = await post({ cmd: "open_url", args: { url: "file:///" } });
    assert.deepEqual(refused, { error: "Commande inconnue : open_url." });
});
