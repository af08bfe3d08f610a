// Memory of the real window across exports in a row: the automation build opened on CLIP ("Open with"),
// width 800 px, then COUNT exports of each FORMAT through the export button and the save dialog. After each
// one, once the result shows the written file, and again back in the editor, the PSS (smaps_rollup) of the
// application and of every WebKit process it started, and the sum's growth since the first export.
// Usage (inside tests/shell/with-display.sh): node bench/window-memory.mjs AUTOMATION_BINARY CLIP OUT_FOLDER
import { readFileSync, readdirSync, statSync } from "node:fs";
import { join } from "node:path";
import { Session, sleep, waitFor } from "../tests/shell/webdriver-client.mjs";
import { windowsNamed, xdotool } from "../tests/shell/x-drop.mjs";

const [binary, clip, outDir] = process.argv.slice(2);
if (!binary || !clip || !outDir) {
    console.error("usage: node bench/window-memory.mjs AUTOMATION_BINARY CLIP OUT_FOLDER");
    process.exit(2);
}
const COUNT = Number(process.env.COUNT ?? 10);
const FORMATS = (process.env.FORMATS ?? "gif apng").split(/\s+/).filter(Boolean);
// How long memory is left to settle before each reading.
const SETTLE_MS = Number(process.env.SETTLE_MS ?? 3000);

const children = (pid) => {
    try {
        return readdirSync(`/proc/${pid}/task`).flatMap((task) =>
            readFileSync(`/proc/${pid}/task/${task}/children`, "utf8").split(/\s+/).filter(Boolean).map(Number));
    } catch {
        return [];
    }
};
const descendants = (pid) => [pid, ...children(pid).flatMap(descendants)];
const comm = (pid) => readFileSync(`/proc/${pid}/comm`, "utf8").trim();
const pssKb = (pid) => {
    try {
        return Number(/^Pss:\s+(\d+)/m.exec(readFileSync(`/proc/${pid}/smaps_rollup`, "utf8"))[1]);
    } catch {
        return 0; // gone between the listing and the reading
    }
};

// The application is the driver's child; WebKit's web and network processes are the application's.
function processes(session) {
    const [ui] = children(session.driver.pid).filter((pid) => comm(pid) !== "bwrap");
    if (!ui) throw new Error("the application process was not found under WebKitWebDriver");
    const web = descendants(ui).filter((pid) => pid !== ui && /^WebKit/.test(comm(pid)));
    return { ui, web };
}

function reading(session) {
    const { ui, web } = processes(session);
    const parts = { ui: pssKb(ui) / 1024, web: 0, network: 0 };
    for (const pid of web) parts[/Network/.test(comm(pid)) ? "network" : "web"] += pssKb(pid) / 1024;
    return { ...parts, sum: parts.ui + parts.web + parts.network };
}

async function focusDialog(title) {
    const [dialog] = await waitFor(`the dialog "${title}"`, async () => {
        const found = await windowsNamed(title);
        return found.length ? found : undefined;
    }, { timeout: 30000 });
    await xdotool("windowfocus", dialog);
    await waitFor("the dialog to take the keyboard", async () => (await xdotool("getwindowfocus")) === dialog);
}

async function exportTo(app, output) {
    await app.click("#export-button");
    await focusDialog("Enregistrer sous");
    await xdotool("key", "--clearmodifiers", "ctrl+a");
    await xdotool("type", "--delay", "10", output);
    await xdotool("key", "--clearmodifiers", "Return");
    await waitFor("the dialog to close", async () => (await windowsNamed("Enregistrer sous")).length === 0,
        { timeout: 30000 });
    await waitFor("the result", () => app.displayed("#done-block"), { timeout: 900000, every: 500 });
    const error = await app.script("return document.getElementById('result-error').hidden ? '' :" +
        " document.getElementById('result-error').textContent;");
    if (error) throw new Error(`the export failed: ${error}`);
    await waitFor("the written file on screen", () => app.script(
        "const i = document.getElementById('gif-preview'); return i.complete && i.naturalWidth > 0;"),
    { timeout: 120000, every: 250 });
}

const mb = (value) => value.toFixed(0).padStart(6);
const app = await Session.start(binary, [clip]);
try {
    await waitFor("the editor", () => app.displayed("#edit-view"), { timeout: 60000 });
    await app.script("const s = document.getElementById('width-select'); s.value = '800';" +
        "s.dispatchEvent(new Event('change', {bubbles: true}));");
    await sleep(SETTLE_MS);
    const start = reading(app);
    console.log(`editor open: ui ${mb(start.ui)} MB  web ${mb(start.web)} MB  network ${mb(start.network)} MB` +
        `  sum ${mb(start.sum)} MB`);
    console.log("\nformat  #   file_MB   result: ui    web  netw    sum   | editor: ui    web  netw    sum  +since_1st");
    const growth = {};
    for (const format of FORMATS) {
        await app.click(`#tab-${format}`);
        let first;
        growth[format] = [];
        for (let n = 1; n <= COUNT; n++) {
            const output = join(outDir, `export-${format}-${n}.${format === "gif" ? "gif" : "png"}`);
            await exportTo(app, output);
            await sleep(SETTLE_MS);
            const shown = reading(app);
            await app.click("#edit-again-button");
            await waitFor("the editor", () => app.displayed("#edit-view"));
            await sleep(SETTLE_MS);
            const back = reading(app);
            first ??= back;
            if (n > 1) growth[format].push(back.sum - first.sum);
            console.log(`${format.padEnd(6)} ${String(n).padStart(2)}  ${mb(statSync(output).size / 1048576)}` +
                `         ${mb(shown.ui)} ${mb(shown.web)} ${mb(shown.network)} ${mb(shown.sum)}` +
                `   |     ${mb(back.ui)} ${mb(back.web)} ${mb(back.network)} ${mb(back.sum)} ${mb(back.sum - first.sum)}`);
        }
    }
    console.log("");
    for (const [format, values] of Object.entries(growth)) {
        if (values.length === 0) continue;
        const perExport = values.at(-1) / values.length;
        console.log(`${format}: after the first, ${perExport.toFixed(1)} MB per export on average` +
            ` (largest total growth ${Math.max(...values).toFixed(0)} MB over ${values.length} more)`);
    }
} finally {
    await app.close();
}
