// A user dragging a file from another program onto the main window, through the real X drag protocol
// (xdotool and our drag source), so the file reaches the page the way the shell hands it over.
import { execFile, spawn } from "node:child_process";
import { promisify } from "node:util";
import { waitFor } from "./webdriver-client.mjs";

const run = promisify(execFile);
export const xdotool = async (...args) => (await run("xdotool", args.map(String))).stdout.trim();

// Windows with this exact title that are mapped, as X ids; `options` as execFile's (another display).
export async function windowsNamed(title, options = {}) {
    try {
        const ids = (await run("xdotool", ["search", "--onlyvisible", "--name", `^${title}$`], options)).stdout.trim();
        return ids.split("\n").filter(Boolean);
    } catch {
        return []; // xdotool search fails when nothing matches
    }
}

// A press, a few moves out of the source, across into the target and a release there, with pauses so
// both programs see each step of the X drag protocol.
export function dragArgs(from, to) {
    const at = (x, y) => ["mousemove", Math.round(x), Math.round(y), "sleep", "0.15"];
    return [
        ...at(from.x, from.y),
        "mousedown", "1", "sleep", "0.2",
        ...at(from.x - 20, from.y + 10),
        ...at(from.x - 60, from.y + 20),
        ...at(to.x + 80, to.y - 50),
        ...at(to.x + 40, to.y - 20),
        ...at(to.x, to.y),
        ...at(to.x + 5, to.y + 5),
        "mouseup", "1", "sleep", "0.3",
    ];
}

// Drops `path` in the middle of `app`'s window with the drag source program `source`; the source stays
// until `outcome` resolves, as the drop's data is fetched from it after the release.
export async function dropOnWindow(app, sourceBinary, path, outcome) {
    const rect = await app.windowRect();
    const at = { x: rect.x + rect.width + 40, y: rect.y + 20 };
    const child = spawn(sourceBinary, [String(at.x), String(at.y), path], { stdio: ["ignore", "pipe", "inherit"] });
    const ended = new Promise((resolve) => child.once("exit", resolve));
    try {
        await new Promise((resolve, reject) => {
            let seen = "";
            child.stdout.on("data", (chunk) => {
                seen += chunk;
                if (seen.includes("ready")) resolve();
            });
            child.once("exit", (code) => reject(new Error(`the drag source ended (${code}) before it was shown`)));
        });
        await waitFor("the drag source window", async () => (await windowsNamed("drag source")).length > 0);
        const target = { x: rect.x + rect.width / 2, y: rect.y + rect.height / 2 };
        await run("xdotool", dragArgs({ x: at.x + 100, y: at.y + 100 }, target).map(String));
        await outcome();
    } finally {
        child.kill();
        await ended;
    }
}
