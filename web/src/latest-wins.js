// The error text of a request the back end stopped because a newer one of its kind began: never shown, as
// the newer request's answer is the one that counts.
export const SUPERSEDED = 'superseded';
export const isSuperseded = (error) => error === SUPERSEDED;

// "Latest answer wins": a request runs a delay after its last scheduling, and only the newest one may act on
// its answer; a newer scheduling or a cancel makes every earlier one stale.
export function latestWins(delayMs, { setTimer = setTimeout, clearTimer = clearTimeout } = {}) {
  let timer = null;
  let generation = 0;

  return {
    // task(current) runs after the delay; current() says whether it is still the newest when its answer comes.
    schedule(task) {
      clearTimer(timer);
      const mine = ++generation;
      const current = () => mine === generation;
      timer = setTimer(() => {
        timer = null;
        task(current);
      }, delayMs);
      return current;
    },
    cancel() {
      clearTimer(timer);
      timer = null;
      generation += 1;
    },
  };
}
