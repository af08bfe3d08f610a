// The real application end to end: a video dragged from another program onto the window, the editor, the
// rendered frame, the save dialog and the written GIF, with WebKitGTK, the page and FFmpeg all real.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { execFile, execFileSync, spawn } from "node:child_process";
import { closeSync, existsSync, mkdtempSync, openSync, readSync, rmSync, statSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { promisify } from "node:util";
import { Session, waitFor } from "./webdriver-client.mjs";
import { dragArgs, windowsNamed, xdotool } from "./x-drop.mjs";

const binary = process.env.ZAFRO_AUTOMATION_BIN;
const dragSourceBinary = process.env.ZAFRO_DRAG_SOURCE;
const run = promisify(execFile);

let app;
let scratch;
let video;
let animation;
let locked;
const dragSources = new Set();

// Our drag source beside the main window (never over it, so the press lands on the source), offering
// `path`; answers once its window is up.
async function startDragSource(rect, path) {
    const at = { x: rect.x + rect.width + 40, y: rect.y + 20 };
    const child = spawn(dragSourceBinary, [String(at.x), String(at.y), path], {
        stdio: ["ignore", "pipe", "inherit"],
    });
    dragSources.add(child);
    child.once("exit", () => dragSources.delete(child));
    await new Promise((resolve, reject) => {
        let seen = "";
        child.stdout.on("data", (chunk) => {
            seen += chunk;
            if (seen.includes("ready")) resolve();
        });
        child.once("exit", (code) => reject(new Error(`the drag source ended (${code}) before it was shown`)));
    });
    await waitFor("the drag source window", async () => (await windowsNamed("drag source")).length > 0);
    return { child, grip: { x: at.x + 100, y: at.y + 100 } };
}

// A user dragging `path` from another program and dropping it in the middle of the main window. The source
// stays until `outcome` has been seen: the drop's data is fetched from it after the release.
async function dropOnWindow(path, outcome) {
    const rect = await app.windowRect();
    const source = await startDragSource(rect, path);
    try {
        const target = { x: rect.x + rect.width / 2, y: rect.y + rect.height / 2 };
        await run("xdotool", dragArgs(source.grip, target).map(String));
        await outcome();
    } finally {
        const ended = new Promise((resolve) => source.child.once("exit", resolve));
        source.child.kill();
        await ended;
    }
}

// Share of the pixels near each of the test pattern's saturated bar colours.
function barColours({ rgba }) {
    const bars = { red: [255, 0, 0], green: [0, 255, 0], blue: [0, 0, 255], yellow: [255, 255, 0],
        cyan: [0, 255, 255], magenta: [255, 0, 255] };
    const counts = Object.fromEntries(Object.keys(bars).map((name) => [name, 0]));
    const pixels = rgba.length / 4;
    for (let p = 0; p < pixels; p++) {
        const [r, g, b] = rgba.subarray(p * 4, p * 4 + 3);
        for (const [name, [br, bg, bb]] of Object.entries(bars)) {
            if (Math.abs(r - br) < 60 && Math.abs(g - bg) < 60 && Math.abs(b - bb) < 60) counts[name] += 1;
        }
    }
    return Object.fromEntries(Object.entries(counts).map(([name, count]) => [name, count / pixels]));
}

const changedShare = (a, b) => {
    let changed = 0;
    for (let i = 0; i < a.rgba.length; i += 4) {
        const d = Math.abs(a.rgba[i] - b.rgba[i]) + Math.abs(a.rgba[i + 1] - b.rgba[i + 1]) +
            Math.abs(a.rgba[i + 2] - b.rgba[i + 2]);
        if (d > 30) changed += 1;
    }
    return changed / (a.rgba.length / 4);
};

const firstBytes = (path, count) => {
    const fd = openSync(path, "r");
    try {
        const buffer = Buffer.alloc(count);
        const read = readSync(fd, buffer, 0, count, 0);
        return buffer.subarray(0, read);
    } finally {
        closeSync(fd);
    }
};

// The page's own size text: Ko below 1 MiB (rounded), Mo above with a decimal comma.
const sizeText = (bytes) =>
    bytes < 1048576 ? `${Math.round(bytes / 1024)} Ko` : `${(bytes / 1048576).toFixed(1).replace(".", ",")} Mo`;

before(async () => {
    assert.ok(binary, "ZAFRO_AUTOMATION_BIN names the automation build");
    assert.ok(dragSourceBinary, "ZAFRO_DRAG_SOURCE names the drag source program");
    scratch = mkdtempSync(join(tmpdir(), "zafro e2e été "));
    video = join(scratch, "clip d'été #1.mp4");
    execFileSync("/usr/bin/ffmpeg", ["-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
        "testsrc2=size=320x240:rate=30:duration=4", "-c:v", "libx264", "-preset", "veryfast", "-pix_fmt", "yuv420p",
        video]);
    animation = join(scratch, "anim été.gif");
    execFileSync("/usr/bin/ffmpeg", ["-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
        "testsrc2=size=320x240:rate=10:duration=3,split[a][b];[a]palettegen[p];[b][p]paletteuse", animation]);
    app = await Session.start(binary);
});

after(async () => {
    for (const child of dragSources) child.kill();
    await app?.close();
    if (locked) {
        execFileSync("chattr", ["-i", locked]);
        rmSync(locked, { recursive: true, force: true });
    }
    if (scratch) rmSync(scratch, { recursive: true, force: true });
});

test("a video dragged from another program onto the window opens in the editor", async () => {
    assert.equal(await app.get("/url"), "zafro://app/index.html");
    await waitFor("the drop screen", () => app.displayed("#drop-view"));
    assert.equal(await app.script("return document.activeElement.id;"), "drop-zone", "Enter opens the dialog");

    const rect = await app.windowRect();
    const [main] = await waitFor("the main window under its title", async () => {
        const found = await windowsNamed("ZAFRO GIF");
        return found.length === 1 ? found : undefined;
    });
    const geometry = await xdotool("getwindowgeometry", "--shell", main);
    assert.match(geometry, new RegExp(`X=${rect.x}\\nY=${rect.y}\\n`), "WebDriver and X agree on the window");

    // Not a video: the drop screen says so and stays.
    const notes = join(scratch, "notes été.txt");
    writeFileSync(notes, "pas une vidéo\n");
    await dropOnWindow(notes, () =>
        waitFor("the drop error", () => app.displayed("#drop-error"), { timeout: 30000 }));
    assert.equal(await app.text("#drop-error"), "Ce fichier ne semble pas être une vidéo.");
    assert.equal(await app.displayed("#drop-view"), true);

    await dropOnWindow(video, () => waitFor("the editor", () => app.displayed("#edit-view"), { timeout: 60000 }));
    assert.equal(await app.displayed("#drop-view"), false);
    // WebDriver's own visibility test calls the name (overflow: hidden, for its ellipsis) hidden and gives
    // no text for it, though it is on screen: read it from the DOM and check it has room.
    const name = await app.script(
        "const e = document.getElementById('file-name'); const r = e.getBoundingClientRect();" +
            "return {text: e.textContent, width: r.width, height: r.height};",
    );
    assert.equal(name.text, "clip d'été #1.mp4");
    assert.ok(name.width > 50 && name.height > 0, JSON.stringify(name));
    assert.equal(await app.text("#file-meta"), "320 × 240 · 30 i/s · 0:04,0");
    assert.equal(await app.text("#selection-info"), "Sélection : 0:00,0 → 0:04,0 (4,0 s)");
    assert.equal(await app.text("#output-dims"), "GIF de 320 × 240 px, 60 images");
    assert.equal(await app.get("/url"), "zafro://app/index.html", "the view did not navigate to the file");
    assert.equal(await app.displayed("#drop-error"), false);
});

test("the video plays from the local-file URL", async () => {
    const source = await app.script(
        "const v = document.getElementById('video');" +
            "return {src: v.currentSrc, expected: window.__zafro.fileBase + encodeURIComponent(arguments[0])};",
        [video],
    );
    assert.equal(source.src, source.expected);
    await waitFor("the first frame", () => app.script("return document.getElementById('video').readyState >= 2;"), {
        timeout: 30000,
    });
    assert.equal(await app.displayed("#video-fallback"), false);
    const size = await app.script(
        "const v = document.getElementById('video'); return [v.videoWidth, v.videoHeight, v.duration];",
    );
    assert.equal(size[0], 320);
    assert.equal(size[1], 240);
    assert.ok(Math.abs(size[2] - 4) < 0.1, `duration ${size[2]}`);

    await app.click("#play-button");
    const playing = await waitFor(
        "playback to advance",
        async () => {
            const now = await app.script(
                "const v = document.getElementById('video'); return {t: v.currentTime, paused: v.paused};",
            );
            return !now.paused && now.t > 0.5 ? now : undefined;
        },
        { timeout: 30000 },
    );
    assert.ok(playing.t > 0.5);
    assert.equal(await app.text("#play-button"), "❚❚ Pause");

    // On screen, not only in the element: the pattern's bars are painted, and the picture moves.
    // A loaded machine may paint the first frames late: wait until every bar shows.
    let shares;
    const first = await waitFor("every bar of the pattern on screen", async () => {
        const shot = await app.elementShot("#video");
        shares = barColours(shot);
        return Object.values(shares).every((share) => share > 0.03) ? shot : undefined;
    }, { timeout: 30000, every: 200 }).catch((error) => assert.fail(`${error.message}: ${JSON.stringify(shares)}`));
    const later = await waitFor("the picture to change", async () => {
        const shot = await app.elementShot("#video");
        return changedShare(first, shot) > 0.005 ? shot : undefined;
    }, { timeout: 30000, every: 200 });
    assert.equal(later.width, first.width);
    await waitFor("the playhead to follow", async () => !(await app.text("#playhead-time")).startsWith("0:00,00"));
});

test("the size estimate appears", async () => {
    const estimate = await waitFor(
        "the size estimate",
        async () => {
            const text = await app.text("#size-estimate");
            return text.startsWith("Poids estimé") ? text : undefined;
        },
        { timeout: 120000, every: 250 },
    );
    assert.match(estimate, /^Poids estimé : ≈ (\d+ Ko|\d+,\d Mo)$/);
    assert.equal(await app.displayed("#slides-warning"), false);
});

test("at the window's own size the settings never scroll sideways and no select is cut", async () => {
    try {
        await settingsFitFor("apng");
    } finally {
        await app.click("#tab-gif");
    }
    await settingsFitFor("gif");
});

async function settingsFitFor(tab) {
    await app.click(`#tab-${tab}`);
    const fit = await app.script(
        "const body = document.querySelector('.settings-body');" +
            "const selects = [...document.querySelectorAll('.settings select')].filter((s) => s.checkVisibility());" +
            // With no width of its own the web view sizes a select to hold its widest option.
            "const cut = selects.map((s) => { const shown = s.getBoundingClientRect().width; const keep = s.style.cssText;" +
            "  s.style.width = 'max-content'; s.style.maxWidth = 'none'; const wanted = s.getBoundingClientRect().width;" +
            "  s.style.cssText = keep; return wanted > shown + 0.5 ? `${s.id}: ${wanted} > ${shown}` : null; })" +
            "  .filter(Boolean);" +
            "return {cut, sideways: body.scrollWidth - body.clientWidth, page: document.documentElement.scrollWidth - innerWidth};",
    );
    assert.deepEqual(fit, { cut: [], sideways: 0, page: 0 }, tab);
}

test("the rendered view shows the frame as the GIF will have it", async () => {
    assert.equal(await app.text("#render-toggle"), "Voir le rendu");
    await app.click("#render-toggle");
    assert.equal(await app.script("return document.getElementById('render-toggle').getAttribute('aria-pressed');"),
        "true");
    await waitFor("the rendered frame", () => app.displayed("#frame-preview"), { timeout: 60000 });
    const image = await app.script(
        "const i = document.getElementById('frame-preview-image');" +
            "return {head: i.src.slice(0, 22), width: i.naturalWidth, height: i.naturalHeight};",
    );
    assert.equal(image.head, "data:image/gif;base64,");
    assert.equal(image.width, 320);
    assert.equal(image.height, 240);
    assert.equal(await app.text("#frame-badge"), "Rendu GIF 320 × 240 px · cliquer pour revenir à la vidéo");
    assert.equal(await app.script("return document.getElementById('video').paused;"), true, "rendering pauses");
});

test("Créer le GIF asks where to save beside the video and writes the GIF there", async () => {
    // What the result screen goes through, noted as it changes: the export may be over before a poll.
    await app.script(
        "const seen = window.__e2eSeen = [];" +
            "const $ = (id) => document.getElementById(id);" +
            "const note = () => { if ($('result-view').hidden) return;" +
            "  seen.push({progress: !$('progress-block').hidden, title: $('progress-title').textContent," +
            "    percent: $('progress-percent').textContent, done: !$('done-block').hidden}); };" +
            "new MutationObserver(note).observe($('result-view'), {attributes: true, childList: true," +
            "  characterData: true, subtree: true});",
    );
    assert.equal(await app.text("#export-button"), "Créer le GIF");
    await app.click("#export-button");

    const [dialog] = await waitFor("the save dialog", async () => {
        const found = await windowsNamed("Enregistrer sous");
        return found.length ? found : undefined;
    }, { timeout: 30000 });
    assert.equal(await app.displayed("#edit-view"), true, "nothing starts before a destination is chosen");
    const [main] = await windowsNamed("ZAFRO GIF");
    assert.equal(await xdotool("getwindowpid", dialog), await xdotool("getwindowpid", main),
        "the application's own GTK dialog");
    // The name field has the focus and the input's name with .gif; Return takes it.
    await xdotool("windowfocus", dialog);
    await waitFor("the dialog to take the keyboard", async () => (await xdotool("getwindowfocus")) === dialog);
    await xdotool("key", "--clearmodifiers", "Return");
    await waitFor("the dialog to close", async () => (await windowsNamed("Enregistrer sous")).length === 0, {
        timeout: 30000,
    });

    const output = join(scratch, "clip d'été #1.gif");
    await waitFor("the result", () => app.displayed("#done-block"), { timeout: 180000, every: 250 });
    assert.equal(await app.displayed("#progress-block"), false);
    assert.equal(await app.displayed("#result-error"), false, await app.text("#result-error").catch(() => ""));
    assert.ok(existsSync(output), `${output} was written`);
    assert.equal(firstBytes(output, 6).toString("latin1"), "GIF89a");
    // The settings on screen are what was written: 320 × 240, 4 s at 15 i/s, looping.
    const probed = JSON.parse(execFileSync("/usr/bin/ffprobe", ["-v", "error", "-count_frames", "-select_streams",
        "v:0", "-show_entries", "stream=width,height,nb_read_frames", "-of", "json", output]).toString()).streams[0];
    assert.deepEqual(probed, { width: 320, height: 240, nb_read_frames: "60" });
    assert.ok(firstBytes(output, 4096).includes("NETSCAPE2.0"), "the GIF loops");
    const bytes = statSync(output).size;
    assert.equal(await app.text("#gif-info"), `clip d'été #1.gif — 320 × 240 px · 60 images · 4,0 s · ${sizeText(bytes)}`);

    const preview = await waitFor("the GIF to show", async () => {
        const shown = await app.script(
            "const i = document.getElementById('gif-preview');" +
                "return {complete: i.complete, width: i.naturalWidth, src: i.src, base: window.__zafro.fileBase};",
        );
        return shown.complete && shown.width > 0 ? shown : undefined;
    }, { timeout: 30000 });
    assert.equal(preview.width, 320);
    assert.ok(preview.src.startsWith(preview.base + encodeURIComponent(output) + "?t="), preview.src);
    assert.equal(await app.text("#reveal-button"), "Afficher dans le gestionnaire de fichiers");

    const seen = await app.script("return window.__e2eSeen;");
    assert.ok(seen.length > 0, "the result screen was shown");
    assert.deepEqual(
        { progress: seen[0].progress, title: seen[0].title, done: seen[0].done },
        { progress: true, title: "Création du GIF…", done: false },
        "the result screen opens on the progress",
    );
    // A GIF's palette is read from the whole selection first: the bar says so with its own figure, then
    // the encoding's figures follow on the same bar.
    assert.equal(seen[0].percent, "Analyse des couleurs…");
    const percents = seen.filter((s) => s.progress).map((s) => s.percent);
    const firstFigure = percents.findIndex((p) => p !== "Analyse des couleurs…");
    const figures = firstFigure < 0 ? [] : percents.slice(firstFigure);
    const analysis = figures.filter((p) => p.startsWith("Analyse des couleurs… "));
    assert.ok(analysis.length > 0, `no figure during the analysis: ${percents}`);
    const lastAnalysis = figures.lastIndexOf(analysis.at(-1));
    for (const percent of figures.slice(0, lastAnalysis + 1))
        assert.match(percent, /^Analyse des couleurs… \d{1,3} %$/, `${percents}`);
    for (const percent of figures.slice(lastAnalysis + 1)) assert.match(percent, /^\d{1,3} %$/, `${percents}`);
    const values = figures.map((p) => Number.parseInt(p.replace("Analyse des couleurs… ", ""), 10));
    assert.deepEqual(values, [...values].sort((a, b) => a - b), `progress only moves forward: ${percents}`);
    assert.ok(values.every((v) => v >= 0 && v <= 100), `${percents}`);
});

test("back in the editor, the stage shows the frame at the playhead at once, without a play or a seek", async () => {
    assert.equal(await app.displayed("#done-block"), true);
    await app.click("#edit-again-button");
    await waitFor("the editor", () => app.displayed("#edit-view"));
    assert.equal(await app.script("return document.activeElement.id;"), "export-button");
    try {
        await stageShowsPlayheadFrame();
    } finally {
        await app.click("#back-button");
    }
});

async function stageShowsPlayheadFrame() {
    // The rendered view was on during the export; the video under it is what the user goes back to.
    if (await app.displayed("#frame-preview")) await app.click("#frame-preview");
    let shares;
    await waitFor("every bar of the pattern on the stage", async () => {
        shares = barColours(await app.elementShot("#video"));
        return Object.values(shares).every((share) => share > 0.03);
    }, { timeout: 3000, every: 100 }).catch((error) => assert.fail(`${error.message}: ${JSON.stringify(shares)}`));
    const state = await app.script(
        "const v = document.getElementById('video'), p = document.getElementById('playhead-range');" +
            "return {paused: v.paused, time: v.currentTime, playhead: Number(p.value)};",
    );
    assert.equal(state.paused, true, "nothing started playing");
    assert.ok(Math.abs(state.time - state.playhead) < 0.0005, JSON.stringify(state));
}

test("an animated GIF opens on the stage as an image that moves, and its rendered frame shows", async () => {
    await waitFor("the drop screen", () => app.displayed("#drop-view"));
    await dropOnWindow(animation, () => waitFor("the editor", () => app.displayed("#edit-view"), { timeout: 60000 }));
    assert.equal(await app.text("#file-meta"), "320 × 240 · 10 i/s · 0:03,0");
    const stage = await waitFor("the image to load", async () => {
        const seen = await app.script(
            "const i = document.getElementById('stage-image'), v = document.getElementById('video');" +
                "return {width: i.naturalWidth, src: i.src, base: window.__zafro.fileBase," +
                "  video: v.hidden, videoSrc: v.hasAttribute('src')};",
        );
        return seen.width > 0 ? seen : undefined;
    }, { timeout: 30000 });
    assert.deepEqual(stage, { width: 320, src: stage.base + encodeURIComponent(animation), base: stage.base,
        video: true, videoSrc: false });
    assert.equal(await app.displayed("#stage-image"), true);
    assert.equal(await app.displayed("#video-fallback"), false);

    // On screen the pattern's bars show, and the picture moves by itself.
    const first = await waitFor("the GIF on screen", async () => {
        const shot = await app.elementShot("#stage-image");
        return Object.values(barColours(shot)).every((share) => share > 0.03) ? shot : undefined;
    }, { timeout: 30000, every: 200 });
    await waitFor("the GIF to move", async () => changedShare(first, await app.elementShot("#stage-image")) > 0.005,
        { timeout: 30000, every: 150 });

    await app.click("#play-button");
    assert.equal(await app.text("#play-button"), "❚❚ Pause");
    await waitFor("the playhead to follow", async () => !(await app.text("#playhead-time")).startsWith("0:00,00"));
    await app.click("#play-button");
    assert.equal(await app.text("#play-button"), "▶︎ Lire");
    // Paused, the stage shows the frame at the playhead as the GIF will have it.
    await waitFor("the rendered frame", () => app.displayed("#frame-preview"), { timeout: 60000 });
    const image = await app.script(
        "const i = document.getElementById('frame-preview-image');" +
            "return {head: i.src.slice(0, 22), width: i.naturalWidth, height: i.naturalHeight};",
    );
    assert.deepEqual(image, { head: "data:image/gif;base64,", width: 320, height: 240 });
    await app.click("#frame-preview");
    assert.equal(await app.displayed("#stage-image"), true);
});

test("an export into a folder that refuses writing says why, with FFmpeg's lines behind Détails", async (t) => {
    // Root writes into a read-only-mode folder anyway; an immutable one refuses even root.
    const folder = mkdtempSync(join(tmpdir(), "zafro-locked-"));
    try {
        execFileSync("chattr", ["+i", folder], { stdio: "ignore" });
    } catch {
        rmSync(folder, { recursive: true, force: true });
        t.skip("chattr +i is not available on this file system");
        return;
    }
    locked = folder;
    await app.click("#export-button");
    const [dialog] = await waitFor("the save dialog", async () => {
        const found = await windowsNamed("Enregistrer sous");
        return found.length ? found : undefined;
    }, { timeout: 30000 });
    await xdotool("windowfocus", dialog);
    await waitFor("the dialog to take the keyboard", async () => (await xdotool("getwindowfocus")) === dialog);
    // The name field has the focus, its text selected: a typed absolute path replaces it.
    const output = join(folder, "anim.gif");
    await xdotool("key", "--clearmodifiers", "ctrl+a");
    await xdotool("type", "--delay", "20", output);
    await xdotool("key", "--clearmodifiers", "Return");
    await waitFor("the dialog to close", async () => (await windowsNamed("Enregistrer sous")).length === 0, {
        timeout: 30000,
    });
    await waitFor("the failure", () => app.displayed("#result-error"), { timeout: 120000, every: 250 });
    assert.equal(await app.text("#result-error"),
        "La conversion a échoué.\nImpossible d'écrire dans ce dossier : choisissez un autre emplacement.");
    assert.equal(await app.displayed("#reveal-button"), false);
    assert.equal(await app.displayed("#result-details"), true);
    // WebDriver's visibility test does not know closed disclosures (their content is laid out but skipped).
    const drawn = "return document.getElementById('result-details-text').checkVisibility();";
    assert.equal(await app.script(drawn), false, "the lines wait behind the disclosure");
    await app.click("#result-details summary");
    const details = await app.script(
        "const p = document.getElementById('result-details-text'); const s = getComputedStyle(p);" +
            "return {text: p.textContent, align: s.textAlign, font: s.fontFamily, select: s.webkitUserSelect || s.userSelect};",
    );
    assert.match(details.text, /Operation not permitted/);
    assert.ok(details.text.includes(folder), details.text);
    assert.equal(details.align, "left");
    assert.match(details.font, /mono/i);
    assert.equal(details.select, "text");
    assert.equal(await app.script(drawn), true);
    assert.equal(existsSync(output), false);
});
