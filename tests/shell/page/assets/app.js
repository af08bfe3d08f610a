// The shell's own tiny client of window.__zafro, for its tests.
const bridge = window.__zafro;

window.received = [];
window.violations = [];
document.addEventListener("securitypolicyviolation", (event) => {
    window.violations.push({ directive: event.violatedDirective, uri: event.blockedURI });
});

window.post = (cmd, args) => bridge.post(JSON.stringify({ cmd, args }));
window.invoke = async (cmd, args) => JSON.parse(await window.post(cmd, args));
// Settles with {ok} or {error}, so a test can look at a rejection.
window.settle = (promise) =>
    promise.then((ok) => ({ ok }), (error) => ({ error: error instanceof Error ? error.message : String(error) }));

window.loadImage = (src) =>
    new Promise((resolve) => {
        const image = new Image();
        image.onload = () => resolve("load");
        image.onerror = () => resolve("error");
        image.src = src;
        document.body.append(image);
    });

bridge.onEvent = (name, payload) => window.received.push({ name, payload });
document.documentElement.dataset.module = "ran";
window.readyAnswer = window.settle(window.post("ready", {}));
