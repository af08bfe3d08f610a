// The real application fitting a 1080p selection under a size limit and exporting it: WebKitGTK, the page,
// the command table and FFmpeg all real.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { execFile, execFileSync } from "node:child_process";
import { existsSync, mkdtempSync, rmSync, statSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { promisify } from "node:util";
import { Session, sleep, waitFor } from "./webdriver-client.mjs";

const binary = process.env.ZAFRO_AUTOMATION_BIN;
const run = promisify(execFile);
const MB = 1048576;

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

// The application's own GTK dialog with this title, focused and taking the keyboard.
async function focusDialog(title) {
    const [dialog] = await waitFor(`the dialog "${title}"`, async () => {
        const found = await windowsNamed(title);
        return found.length ? found : undefined;
    }, { timeout: 30000 });
    await xdotool("windowfocus", dialog);
    await waitFor("the dialog to take the keyboard", async () => (await xdotool("getwindowfocus")) === dialog);
    return dialog;
}

async function dialogClosed(title) {
    await waitFor(`the dialog "${title}" to close`, async () => (await windowsNamed(title)).length === 0, {
        timeout: 30000,
    });
}

// Typing into a field as a user does: its text cleared, then keys.
async function typeInto(selector, keys) {
    const element = await app.element(selector);
    await app.post(`/element/${element}/clear`);
    await app.post(`/element/${element}/value`, { text: keys });
}

const sizeText = (bytes) =>
    bytes < MB ? `${Math.round(bytes / 1024)} Ko` : `${(bytes / MB).toFixed(1).replace(".", ",")} Mo`;

before(async () => {
    assert.ok(binary, "ZAFRO_AUTOMATION_BIN names the automation build");
    scratch = mkdtempSync(join(tmpdir(), "zafro-fit-"));
    video = join(scratch, "clip1080.mp4");
    // A moving pattern at full size: its GIF is many times the limit below.
    execFileSync("/usr/bin/ffmpeg", ["-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
        "testsrc2=size=1920x1080:rate=30:duration=5", "-c:v", "libx264", "-preset", "veryfast", "-pix_fmt",
        "yuv420p", video]);
    app = await Session.start(binary);
});

after(async () => {
    await app?.close();
    if (scratch) rmSync(scratch, { recursive: true, force: true });
});

test("a 1080p video opened from the dialog, at its full width", async () => {
    await waitFor("the drop screen", () => app.displayed("#drop-view"));
    await app.click("#drop-zone");
    await focusDialog("Ouvrir un fichier");
    // GTK's file chooser takes a typed path in its location field.
    await xdotool("key", "--clearmodifiers", "ctrl+l");
    await xdotool("type", "--delay", "20", video);
    // The chooser checks the typed path before it takes Return; a loaded machine may need a second press.
    for (let attempt = 0; attempt < 5 && (await windowsNamed("Ouvrir un fichier")).length > 0; attempt++) {
        await sleep(1000);
        const [dialog] = await windowsNamed("Ouvrir un fichier");
        if (dialog && (await xdotool("getwindowfocus")) === dialog) await xdotool("key", "--clearmodifiers", "Return");
        await sleep(2000);
    }
    await dialogClosed("Ouvrir un fichier");
    await waitFor("the editor", () => app.displayed("#edit-view"), { timeout: 60000 });
    assert.equal(await app.text("#file-meta"), "1920 × 1080 · 30 i/s · 0:05,0");

    await app.click("#width-select option[value='source']");
    await waitFor("the full width", async () => (await app.text("#output-dims")) === "GIF de 1920 × 1080 px, 75 images");
    const estimate = await waitFor("the editor's estimate", async () => {
        const text = await app.text("#size-estimate");
        return text.startsWith("Poids estimé") ? text : undefined;
    }, { timeout: 120000, every: 250 });
    const [, megabytes] = /≈ (\d+),(\d) Mo$/.exec(estimate) ?? [];
    assert.ok(Number(megabytes) >= 4, `${estimate}: the full-size GIF is well over the limit below`);
});

test("Ajuster les réglages finds a smaller width under the limit, then the export stays under it", async () => {
    await app.click("#size-limit-select option[value='custom']");
    await waitFor("the custom limit field", () => app.displayed("#custom-limit-input"));
    await typeInto("#custom-limit-input", "1.5");
    const limit = 1.5 * MB;
    // Every label the button shows while the search runs, as it changes.
    await app.script(
        "const seen = window.__fitLabels = []; const b = document.getElementById('fit-button');" +
            "new MutationObserver(() => seen.push(b.textContent)).observe(b, {childList: true, characterData: true," +
            " subtree: true});",
    );
    await app.click("#fit-button");
    await waitFor("the fit", () => app.displayed("#fit-status"), { timeout: 240000, every: 250 });

    const status = await app.text("#fit-status");
    const labels = await app.script("return window.__fitLabels;");
    const tries = labels.filter((label) => label.startsWith("Ajustement"));
    assert.ok(tries.length >= 1 && tries.length <= 8, `the search took ${tries.length} estimates: ${labels}`);
    assert.deepEqual(tries, tries.map((_, i) => `Ajustement… (essai ${i + 1})`));
    assert.equal(labels.at(-1), "Ajuster les réglages");
    const found = /^≈ (\d+ Ko|\d+,\d Mo) — sous la limite de 1,5 Mo$/.exec(status);
    assert.ok(found, status);
    assert.equal(await app.text("#size-estimate"), `Poids estimé : ≈ ${found[1]}`);
    const settings = await app.script(
        "const $ = (id) => document.getElementById(id);" +
            "return {choice: $('width-select').value, width: Number($('custom-width-input').value)," +
            " fps: $('fps-range').value, colors: $('colors-range').value," +
            " dims: $('output-dims').textContent.replace(/\u00A0/g, ' ')};",
    );
    assert.equal(settings.choice, "custom");
    assert.ok(settings.width >= 120 && settings.width < 1920, JSON.stringify(settings));
    assert.deepEqual([settings.fps, settings.colors], ["15", "256"], "lowering the width was enough");
    const height = Math.round((1080 * settings.width) / 1920 / 2) * 2;
    assert.equal(settings.dims, `GIF de ${settings.width} × ${height} px, 75 images`);
    assert.equal(await app.displayed("#edit-view"), true, "the search exports nothing");

    await app.click("#export-button");
    await focusDialog("Enregistrer sous");
    await xdotool("key", "--clearmodifiers", "Return");
    await dialogClosed("Enregistrer sous");
    await waitFor("the result", () => app.displayed("#done-block"), { timeout: 180000, every: 250 });
    assert.equal(await app.displayed("#result-error"), false);

    const output = join(scratch, "clip1080.gif");
    assert.ok(existsSync(output), `${output} was written`);
    const bytes = statSync(output).size;
    assert.ok(bytes <= limit, `${bytes} bytes for a limit of ${limit}`);
    const probed = JSON.parse(execFileSync("/usr/bin/ffprobe", ["-v", "error", "-count_frames", "-select_streams",
        "v:0", "-show_entries", "stream=width,height,nb_read_frames", "-of", "json", output]).toString()).streams[0];
    assert.deepEqual(probed, { width: settings.width, height, nb_read_frames: "75" });
    assert.equal(await app.text("#gif-info"),
        `clip1080.gif — ${settings.width} × ${height} px · 75 images · 5,0 s · ${sizeText(bytes)}`);
    assert.equal(await app.displayed("#limit-exceeded"), false, "under the limit, no line says otherwise");
});
