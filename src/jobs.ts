// One counter for the whole page: job ids are the start time in milliseconds, bumped when two jobs start within
// the same millisecond (or the clock steps back), so an event of a superseded job never matches the current id.
let lastJobId = 0;

export function nextJobId(now: number = Date.now()): number {
  lastJobId = now > lastJobId ? now : lastJobId + 1;
  return lastJobId;
}
