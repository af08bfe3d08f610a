// A small W3C WebDriver client for WebKitWebDriver driving the automation build, and the waits the window
// tests share. Runs inside with-display.sh (DISPLAY and a session bus are set).
import { spawn } from "node:child_process";
import { createServer } from "node:net";
import { inflateSync } from "node:zlib";

const ELEMENT = "element-6066-11e4-a52e-4f735466cecf";

export const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

const freePort = () =>
    new Promise((resolve, reject) => {
        const server = createServer();
        server.once("error", reject);
        server.listen(0, "127.0.0.1", () => {
            const { port } = server.address();
            server.close(() => resolve(port));
        });
    });

// Polls `probe` until it gives something other than undefined/false; the last value or error goes into the
// failure so a timeout says what was seen.
export async function waitFor(what, probe, { timeout = 30000, every = 100 } = {}) {
    const deadline = Date.now() + timeout;
    let last;
    for (;;) {
        try {
            const value = await probe();
            if (value !== undefined && value !== false && value !== null) return value;
            last = value;
        } catch (error) {
            last = error;
        }
        if (Date.now() > deadline) {
            const seen = last instanceof Error ? last.message : JSON.stringify(last);
            throw new Error(`timed out after ${timeout} ms waiting for ${what} (last seen: ${seen})`);
        }
        await sleep(every);
    }
}

export class Session {
    // `args`: the program's own command line after its name; `env`: added to the environment the driver
    // and so the program get.
    static async start(binary, args = [], env = {}) {
        const port = await freePort();
        // Through pipes of ours, so a browser that outlives the driver cannot hold the test's own output open.
        const driver = spawn("WebKitWebDriver", [`--port=${port}`], {
            stdio: ["ignore", "pipe", "pipe"],
            env: { ...process.env, ...env },
        });
        driver.stdout.pipe(process.stderr, { end: false });
        driver.stderr.pipe(process.stderr, { end: false });
        const session = new Session(driver, `http://127.0.0.1:${port}`);
        try {
            await waitFor("WebKitWebDriver", async () => (await session.call("GET", "/status")).ready, {
                timeout: 20000,
            });
            const created = await session.call("POST", "/session", {
                capabilities: { alwaysMatch: { "webkitgtk:browserOptions": { binary, args } } },
            });
            session.id = created.sessionId;
        } catch (error) {
            driver.kill();
            throw error;
        }
        return session;
    }

    constructor(driver, base) {
        this.driver = driver;
        this.base = base;
        this.id = null;
        // How long a command may go unanswered; a test that must notice a hung page sets it lower.
        this.timeout = 120000;
    }

    // Ends the session (the browser closes its window) and the driver; never throws.
    async close() {
        if (this.id) await this.call("DELETE", `/session/${this.id}`, undefined, 20000).catch(() => {});
        this.id = null;
        this.driver.kill();
        this.driver.stdout.destroy();
        this.driver.stderr.destroy();
    }

    // A command that gets no answer fails after `timeout` ms rather than holding the test.
    async call(method, path, body, timeout = this.timeout) {
        const response = await fetch(this.base + path, {
            method,
            headers: { "content-type": "application/json" },
            body: body === undefined ? undefined : JSON.stringify(body),
            signal: AbortSignal.timeout(timeout),
        });
        const answer = await response.json();
        if (!response.ok) throw new Error(`${method} ${path}: ${JSON.stringify(answer)}`);
        return answer.value;
    }

    get(path) {
        return this.call("GET", `/session/${this.id}${path}`);
    }

    post(path, body = {}) {
        return this.call("POST", `/session/${this.id}${path}`, body);
    }

    // The body of a function; its value (JSON) comes back.
    script(body, args = []) {
        return this.post("/execute/sync", { script: body, args });
    }

    // The body of a function whose last argument is the callback to call with the answer.
    scriptAsync(body, args = []) {
        return this.post("/execute/async", { script: body, args });
    }

    async element(selector) {
        const found = await this.post("/element", { using: "css selector", value: selector });
        return found[ELEMENT];
    }

    async text(selector) {
        return this.get(`/element/${await this.element(selector)}/text`);
    }

    async displayed(selector) {
        return this.get(`/element/${await this.element(selector)}/displayed`);
    }

    async click(selector) {
        return this.post(`/element/${await this.element(selector)}/click`);
    }

    // Real key presses through the web view's input, as the user types them: each entry a key, or an array
    // of keys held together (a modifier first). WebDriver names: "\uE014" →, "\uE012" ←, "\uE008" Shift.
    async press(...entries) {
        const actions = [];
        for (const entry of entries) {
            const keys = Array.isArray(entry) ? entry : [entry];
            for (const key of keys) actions.push({ type: "keyDown", value: key });
            for (const key of [...keys].reverse()) actions.push({ type: "keyUp", value: key });
        }
        await this.post("/actions", { actions: [{ type: "key", id: "keyboard", actions }] });
        await this.call("DELETE", `/session/${this.id}/actions`);
    }

    windowRect() {
        return this.get("/window/rect");
    }

    // What the element looks like on screen, as decoded pixels.
    async elementShot(selector) {
        const png = await this.get(`/element/${await this.element(selector)}/screenshot`);
        return decodePng(Buffer.from(png, "base64"));
    }
}

// The PNGs WebKit writes: 8-bit RGB or RGBA, not interlaced. Answers {width, height, rgba}.
export function decodePng(file) {
    const signature = Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]);
    if (!file.subarray(0, 8).equals(signature)) throw new Error("not a PNG");
    let header;
    const data = [];
    for (let at = 8; at < file.length; ) {
        const length = file.readUInt32BE(at);
        const type = file.toString("latin1", at + 4, at + 8);
        const body = file.subarray(at + 8, at + 8 + length);
        if (type === "IHDR") header = body;
        else if (type === "IDAT") data.push(body);
        else if (type === "IEND") break;
        at += 12 + length;
    }
    const width = header.readUInt32BE(0);
    const height = header.readUInt32BE(4);
    const [depth, colour, , , interlace] = header.subarray(8, 13);
    const channels = { 2: 3, 6: 4 }[colour];
    if (depth !== 8 || !channels || interlace !== 0) throw new Error(`PNG kind ${depth}/${colour}/${interlace}`);
    const raw = inflateSync(Buffer.concat(data));
    const stride = width * channels;
    const rows = Buffer.alloc(height * stride);
    const paeth = (a, b, c) => {
        const p = a + b - c;
        const pa = Math.abs(p - a), pb = Math.abs(p - b), pc = Math.abs(p - c);
        return pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
    };
    for (let y = 0; y < height; y++) {
        const filter = raw[y * (stride + 1)];
        const line = raw.subarray(y * (stride + 1) + 1, (y + 1) * (stride + 1));
        const out = y * stride;
        for (let i = 0; i < stride; i++) {
            const a = i >= channels ? rows[out + i - channels] : 0;
            const b = y > 0 ? rows[out - stride + i] : 0;
            const c = i >= channels && y > 0 ? rows[out - stride + i - channels] : 0;
            const predictor = [0, a, b, (a + b) >> 1, paeth(a, b, c)][filter];
            if (predictor === undefined) throw new Error(`PNG filter ${filter}`);
            rows[out + i] = (line[i] + predictor) & 0xff;
        }
    }
    const rgba = Buffer.alloc(width * height * 4);
    for (let p = 0; p < width * height; p++) {
        rows.copy(rgba, p * 4, p * channels, p * channels + 3);
        rgba[p * 4 + 3] = channels === 4 ? rows[p * channels + 3] : 255;
    }
    return { width, height, rgba };
}
