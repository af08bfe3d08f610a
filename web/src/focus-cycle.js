// Tab and Shift+Tab go round the shown screen's controls: past the last comes the first again, with no
// stop on the page itself between them (the web view would otherwise give its document one).
const TABBABLE = 'button, input, select, textarea, a[href], [tabindex]:not([tabindex="-1"])';

// The controls Tab reaches in `root`, in order: enabled, shown, not taken out of the order.
export function tabbables(root) {
  return [...root.querySelectorAll(TABBABLE)].filter((element) => !element.disabled
    && element.tabIndex >= 0 && element.closest('[hidden], [inert]') === null && element.getClientRects().length > 0);
}

// deps: root() → the element the focus goes round in (the shown screen).
export function initFocusCycle({ root, doc = document }) {
  doc.addEventListener('keydown', (event) => {
    if (event.key !== 'Tab' || event.ctrlKey || event.altKey || event.metaKey || event.defaultPrevented) return;
    // A modal dialog keeps the focus in itself.
    if (doc.querySelector('dialog[open]')) return;
    const area = root();
    if (!area) return;
    const order = tabbables(area);
    if (order.length === 0) return;
    const active = doc.activeElement;
    const outside = !active || active === doc.body || !area.contains(active);
    const first = order[0];
    const last = order[order.length - 1];
    let next = null;
    if (outside) next = event.shiftKey ? last : first;
    else if (!event.shiftKey && active === last) next = first;
    else if (event.shiftKey && active === first) next = last;
    if (!next) return;
    event.preventDefault();
    next.focus();
  });
}
