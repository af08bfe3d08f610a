// The real application exporting a cropped, turned GIF: the crop preset, the rotation and the export through
// WebKitGTK, the page, the command table and FFmpeg, all real; the written file's size and frames checked.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { execFile, execFileSync } from "node:child_process";
import { existsSync, mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { promisify } from "node:util";
import { Session, sleep, waitFor } from "./webdriver-client.mjs";

const binary = process.env.ZAFRO_AUTOMATION_BIN;
const run = promisify(execFile);

let app;
let scratch;
let video;

const xdotool = async (...args) => (await run("xdotool", args.map(String))).stdout.trim();

async function windowsNamed(title) {
    try {
        return (await xdotool("search", "--onlyvisible", "--name", `^${title}$`)).split("\n").filter(Boolean);
    } catch {
        return []; // xdotool search fails when nothing matches
    }
}

before(async () => {
    assert.ok(binary, "ZAFRO_AUTOMATION_BIN names the automation build");
    scratch = mkdtempSync(join(tmpdir(), "zafro-shape-"));
    video = join(scratch, "paysage.mp4");
    execFileSync("/usr/bin/ffmpeg", ["-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
        "testsrc2=size=640x360:rate=30:duration=2", "-c:v", "libx264", "-preset", "veryfast", "-pix_fmt",
        "yuv420p", video]);
    // Opened as "Open with" does: the path on the command line.
    app = await Session.start(binary, [video]);
});

after(async () => {
    await app?.close();
    if (scratch) rmSync(scratch, { recursive: true, force: true });
});

// Picks an option as the user does, the list scrolled into the settings column's view first.
async function choose(option) {
    await app.script("document.querySelector(arguments[0]).closest('select').scrollIntoView({ block: 'center' });",
        [option]);
    await app.click(option);
}

test("a 16:9 crop of a landscape clip, turned a quarter, exports as a tall GIF of that shape", async () => {
    await waitFor("the editor", () => app.displayed("#edit-view"), { timeout: 60000 });
    await choose("#crop-preset option[value='16:9']");
    await waitFor("the crop frame", () => app.displayed(".crop-frame"));
    await choose("#rotate-select option[value='90']");
    await choose("#width-select option[value='320']");
    // The preset is of the finished picture: turned, the largest 16:9 is 360 × 203 of the 360 × 640 frame.
    await waitFor("the summary", async () => (await app.text("#output-dims")) === "GIF de 320 × 180 px, 30 images");
    await choose("#crop-preset option[value='1:1']");
    await waitFor("the square", async () => (await app.text("#output-dims")) === "GIF de 320 × 320 px, 30 images");
    // A frame of the file's width in a 4:5 of the turned picture: 360 wide, 450 tall, then 320 × 400.
    await choose("#crop-preset option[value='4:5']");
    await waitFor("the 4:5", async () => (await app.text("#output-dims")) === "GIF de 320 × 400 px, 30 images");
    await choose("#playback-select option[value='bounce']");
    await waitFor("the bounce", async () => (await app.text("#output-dims")) === "GIF de 320 × 400 px, 58 images");

    await app.click("#export-button");
    const [dialog] = await waitFor('the dialog "Enregistrer sous"', async () => {
        const found = await windowsNamed("Enregistrer sous");
        return found.length ? found : undefined;
    }, { timeout: 30000 });
    await xdotool("windowfocus", dialog);
    await sleep(500);
    await xdotool("key", "--clearmodifiers", "Return");
    await waitFor("the result", () => app.displayed("#done-block"), { timeout: 180000, every: 250 });
    assert.equal(await app.displayed("#result-error"), false);

    const output = join(scratch, "paysage.gif");
    assert.ok(existsSync(output), `${output} was written`);
    const probed = JSON.parse(execFileSync("/usr/bin/ffprobe", ["-v", "error", "-count_frames", "-select_streams",
        "v:0", "-show_entries", "stream=width,height,nb_read_frames", "-of", "json", output]).toString()).streams[0];
    assert.deepEqual(probed, { width: 320, height: 400, nb_read_frames: "58" });
});
