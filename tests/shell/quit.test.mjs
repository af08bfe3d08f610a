// The automation build ended while it exports, through the page's bridge and the real FFmpeg: by a close
// from the window manager (which asks first) and by SIGTERM, SIGINT and SIGHUP. Each way kills every
// FFmpeg child, leaves none of our temporary files (chunks, staging folder, journal) and the old
// destination as it was.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { execFile, execFileSync } from "node:child_process";
import { existsSync, mkdirSync, mkdtempSync, readFileSync, readdirSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { promisify } from "node:util";
import { Session, sleep, waitFor } from "./webdriver-client.mjs";
import { windowsNamed, xdotool } from "./x-drop.mjs";

const binary = process.env.ZAFRO_AUTOMATION_BIN;
const closeRequest = process.env.ZAFRO_CLOSE_REQUEST;
const run = promisify(execFile);
const oldBytes = "l'ancienne animation, intacte";

let scratch;
let video;

// "pid (comm) state ppid ...": the name, the state and the parent, or null once the process is gone.
function stat(pid) {
    try {
        const line = readFileSync(`/proc/${pid}/stat`, "latin1");
        const [state, parent] = line.slice(line.lastIndexOf(")") + 2).split(" ");
        return { name: line.slice(line.indexOf("(") + 1, line.lastIndexOf(")")), state, parent: Number(parent) };
    } catch {
        return null;
    }
}
const alive = (pid) => {
    const seen = stat(pid);
    return seen !== null && seen.state !== "Z";
};
// The FFmpeg processes `pid` started (its web processes are children too).
const ffmpegOf = (pid) =>
    readdirSync("/proc")
        .filter((name) => /^\d+$/.test(name))
        .map(Number)
        .filter((child) => stat(child)?.parent === pid && stat(child)?.name === "ffmpeg" && alive(child));

// Every name under `folder`, at any depth.
const everything = (folder) => readdirSync(folder, { recursive: true }).sort();

before(() => {
    assert.ok(binary, "ZAFRO_AUTOMATION_BIN names the automation build");
    assert.ok(closeRequest, "ZAFRO_CLOSE_REQUEST names the close request helper");
    scratch = mkdtempSync(join(tmpdir(), "zafro quit "));
    video = join(scratch, "long.mp4");
    // Long enough that the export is still running while the test closes the window and answers.
    execFileSync("/usr/bin/ffmpeg", ["-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
        "testsrc2=size=640x360:rate=30:duration=60", "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt",
        "yuv420p", video]);
});

after(() => {
    if (scratch) rmSync(scratch, { recursive: true, force: true });
});

// The application on an export of `video` into a folder holding an older animation under the same name;
// answers once its raw chunks are being written.
async function exporting(name, env = {}) {
    const work = join(scratch, name);
    const temp = join(work, "tmp");
    const out = join(work, "out");
    mkdirSync(temp, { recursive: true });
    mkdirSync(out, { recursive: true });
    const destination = join(out, "ancien.gif");
    writeFileSync(destination, oldBytes);
    // Every temporary file of the application lands here (the driver hands its environment on).
    const app = await Session.start(binary, [], { TMPDIR: temp, ...env });
    const x = { env: { ...process.env, ...env } };
    const [main] = await waitFor("the main window", async () => {
        const found = await windowsNamed("ZAFRO GIF", x);
        return found.length === 1 ? found : undefined;
    });
    const pid = Number((await run("xdotool", ["getwindowpid", main], x)).stdout.trim());
    const options = { input: video, output: destination, format: "gif", start: 0, end: 60, fps: 30, width: 640,
        loopCount: 0, colors: 256, dither: "sierra2_4a" };
    await app.script(
        "window.__zafro.post(JSON.stringify({cmd: 'export_animation', args: {options: arguments[0]}}))" +
            ".then(ok => { window.exported = {ok}; }, e => { window.exported = {error: e.message}; });",
        [options],
    );
    await waitFor("the first chunk", () => everything(temp).some((entry) => entry.endsWith(".nut")));
    const children = ffmpegOf(pid);
    assert.ok(children.length > 0, "FFmpeg runs");
    assert.ok(everything(out).some((entry) => entry.startsWith(".zafro-gif-")), "the staging folder is there");
    return { app, pid, main, children, temp, out, destination };
}

// Nothing left of the export once the process has ended.
async function leavesNothing({ app, pid, children, temp, out, destination }) {
    await waitFor("the application's end", () => !alive(pid), { timeout: 20000 });
    for (const child of children) assert.equal(alive(child), false, `FFmpeg ${child} still runs`);
    assert.deepEqual(everything(temp), []);
    assert.deepEqual(everything(out), ["ancien.gif"]);
    assert.equal(readFileSync(destination, "latin1"), Buffer.from(oldBytes).toString("latin1"));
    await app.close();
}

const close = (window) => run(closeRequest, [String(window)]);

test("a close during an export asks first; only Quitter ends it, and cleanly", async () => {
    const running = await exporting("close");
    const { app, pid, main } = running;
    try {
        const question = async () => {
            const found = (await windowsNamed("ZAFRO GIF")).filter((id) => id !== main);
            return found.length === 1 ? found[0] : undefined;
        };
        await close(main);
        const dialog = await waitFor("the question", question);
        assert.equal(await xdotool("getwindowpid", dialog), String(pid));
        // Closing the question keeps the export going.
        await close(dialog);
        await waitFor("the question gone", async () => (await question()) === undefined);
        await sleep(500);
        assert.ok(alive(pid), "the application still runs");
        assert.ok(ffmpegOf(pid).length > 0, "the export still runs");
        assert.equal(await app.script("return window.exported ?? null;"), null);

        await close(main);
        const again = await waitFor("the question again", question);
        await xdotool("windowfocus", "--sync", again);
        await xdotool("key", "--clearmodifiers", "alt+q");
        running.children = [...new Set([...running.children, ...ffmpegOf(pid)])];
        await leavesNothing(running);
    } finally {
        await app.close();
    }
});

for (const signal of ["SIGTERM", "SIGINT", "SIGHUP"]) {
    test(`${signal} during an export ends it cleanly`, async () => {
        const running = await exporting(signal);
        try {
            process.kill(running.pid, signal);
            await leavesNothing(running);
        } finally {
            await running.app.close();
        }
    });
}

// An X server of the test's own, which it can take away as a session's end does.
async function privateDisplay() {
    const { spawn } = await import("node:child_process");
    const server = spawn("Xvfb", ["-displayfd", "3", "-screen", "0", "1280x800x24", "-nolisten", "tcp"], {
        stdio: ["ignore", "ignore", "ignore", "pipe"],
    });
    const number = await new Promise((resolve, reject) => {
        let seen = "";
        server.stdio[3].on("data", (chunk) => {
            seen += chunk;
            if (seen.includes("\n")) resolve(seen.trim());
        });
        server.once("exit", () => reject(new Error("Xvfb ended")));
    });
    return { server, display: `:${number}` };
}

test("the X display going away during an export ends it cleanly", async () => {
    const { server, display } = await privateDisplay();
    const ended = new Promise((resolve) => server.once("exit", resolve));
    let running;
    try {
        running = await exporting("display", { DISPLAY: display });
        server.kill("SIGTERM");
        await ended;
        await leavesNothing(running);
    } finally {
        server.kill("SIGKILL");
        await running?.app.close();
    }
});

// One request through the page's bridge; answers {ok: text} or {error: message}.
const post = (app, request) =>
    app.scriptAsync(
        "const [request, done] = arguments;" +
            "window.__zafro.post(JSON.stringify(request)).then(ok => done({ok}), e => done({error: e.message}));",
        [request],
    );

test("a close with no export ends the application at once, its previews and strips removed", async () => {
    const temp = join(scratch, "idle");
    mkdirSync(temp, { recursive: true });
    const app = await Session.start(binary, [], { TMPDIR: temp });
    try {
        const [main] = await waitFor("the main window", async () => {
            const found = await windowsNamed("ZAFRO GIF");
            return found.length === 1 ? found : undefined;
        });
        const pid = Number(await xdotool("getwindowpid", main));
        const options = { input: video, format: "gif", start: 0, end: 3, fps: 15, width: 320, loopCount: 0,
            colors: 256, dither: "sierra2_4a" };
        const kept = [];
        for (const request of [
            { cmd: "render_animated_preview", args: { options, time: 1 } },
            { cmd: "render_thumbnails", args: { path: video, duration: 60, count: 8, height: 48 } },
        ]) {
            const answer = await post(app, request);
            assert.ok(answer.ok, JSON.stringify(answer));
            const { path } = JSON.parse(answer.ok);
            assert.ok(path.startsWith(temp) && existsSync(path), path);
            kept.push(path);
        }
        await close(main);
        await waitFor("the application's end", () => !alive(pid), { timeout: 5000 });
        for (const path of kept) assert.equal(existsSync(path), false, path);
        assert.deepEqual(everything(temp), []);
    } finally {
        await app.close();
    }
});
