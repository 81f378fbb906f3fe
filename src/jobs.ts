import { errorText } from './bridge';

// One counter for the whole page: job ids are the start time in milliseconds, bumped when two jobs start within
// the same millisecond (or the clock steps back), so an event of a superseded job never matches the current id.
let lastJobId = 0;

export function nextJobId(now: number = Date.now()): number {
  lastJobId = now > lastJobId ? now : lastJobId + 1;
  return lastJobId;
}

/**
 * Starts a job under a fresh id. `started` runs before the backend is asked, so the job's events are followed from
 * its first one; a start the backend refuses goes to `failed` with its text.
 */
export async function startJob(
  nextJobId: () => number,
  started: (id: number) => void,
  failed: (id: number, error: string) => void,
  run: (id: number) => Promise<unknown>,
): Promise<void> {
  const id = nextJobId();
  started(id);
  try {
    await run(id);
  } catch (e) {
    failed(id, errorText(e));
  }
}
