// Told after each change the user makes to a setting, the selection or the video; values the script assigns
// fire no event, so the size fit's own changes are not heard.
export function createUserChanges() {
  const listeners = new Set();
  return {
    onUserChange(handler) {
      listeners.add(handler);
      return () => listeners.delete(handler);
    },
    notify() {
      for (const handler of [...listeners]) handler();
    },
  };
}
