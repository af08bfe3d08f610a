// The automation build of the real application, driven by WebKitWebDriver: the page loads from the embedded
// origin and a command goes through the bridge to FFmpeg and back.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { spawn, execFileSync } from "node:child_process";
import { mkdtempSync, rmSync } from "node:fs";
import { createServer } from "node:net";
import { tmpdir } from "node:os";
import { join } from "node:path";

const binary = process.env.ZAFRO_AUTOMATION_BIN;
let driver;
let base;
let session;
let scratch;

const freePort = () =>
    new Promise((resolve, reject) => {
        const server = createServer();
        server.once("error", reject);
        server.listen(0, "127.0.0.1", () => {
            const { port } = server.address();
            server.close(() => resolve(port));
        });
    });

async function call(method, path, body) {
    const response = await fetch(base + path, {
        method,
        headers: { "content-type": "application/json" },
        body: body === undefined ? undefined : JSON.stringify(body),
    });
    const answer = await response.json();
    if (!response.ok) throw new Error(`${method} ${path}: ${JSON.stringify(answer)}`);
    return answer.value;
}

const inPage = (script, args = []) => call("POST", `/session/${session}/execute/async`, { script, args });

before(async () => {
    assert.ok(binary, "ZAFRO_AUTOMATION_BIN names the automation build");
    scratch = mkdtempSync(join(tmpdir(), "zafro webdriver "));
    const port = await freePort();
    base = `http://127.0.0.1:${port}`;
    driver = spawn("WebKitWebDriver", [`--port=${port}`], { stdio: "inherit" });
    for (let i = 0; ; i++) {
        try {
            if ((await call("GET", "/status")).ready) break;
        } catch {
            if (i > 100) throw new Error("WebKitWebDriver did not start");
        }
        await new Promise((resolve) => setTimeout(resolve, 100));
    }
    const created = await call("POST", "/session", {
        capabilities: { alwaysMatch: { "webkitgtk:browserOptions": { binary, args: [] } } },
    });
    session = created.sessionId;
});

after(async () => {
    if (session) await call("DELETE", `/session/${session}`).catch(() => {});
    driver?.kill();
    if (scratch) rmSync(scratch, { recursive: true, force: true });
});

test("the automation build shows the embedded page in the main window", async () => {
    assert.equal(await call("GET", `/session/${session}/url`), "zafro://app/index.html");
    assert.equal(await call("GET", `/session/${session}/title`), "ZAFRO GIF");
    const ready = await inPage("const done = arguments[0]; window.readyAnswer.then(done);");
    assert.deepEqual(ready, { ok: "null" });
});

test("probe_video goes through the bridge to FFmpeg and back", async () => {
    const video = join(scratch, "clip été #1.mp4");
    execFileSync("/usr/bin/ffmpeg", ["-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
        "testsrc2=size=320x240:rate=30:duration=2", "-c:v", "libx264", "-preset", "veryfast", "-pix_fmt", "yuv420p",
        video]);
    const answer = await inPage(
        "const [path, done] = arguments; settle(window.__zafro.post(JSON.stringify({cmd: 'probe_video', args: {path}}))).then(done);",
        [video],
    );
    assert.ok(answer.ok, JSON.stringify(answer));
    const info = JSON.parse(answer.ok);
    assert.deepEqual(Object.keys(info), ["duration", "width", "height", "fps", "hasAlpha", "alphaUnsupported"]);
    assert.equal(info.width, 320);
    assert.equal(info.height, 240);
    assert.ok(Math.abs(info.duration - 2) < 0.1, `duration ${info.duration}`);

    const refused = await inPage(
        "const done = arguments[0]; settle(window.__zafro.post(JSON.stringify({cmd: 'open_url', args: {url: 'file:///'}}))).then(done);",
    );
    assert.deepEqual(refused, { error: "Commande inconnue : open_url." });
});
