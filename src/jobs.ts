import { errorText } from './bridge';

// One counter for the whole page: job ids are the start time in milliseconds, bumped when two jobs start within
// the same millisecond (or the clock steps back), so an event of a superseded job never matches the current id.
let lastJobId = 0;

export function nextJobId(now: number = Date.now()): number {
  lastJobId = now > lastJobId ? now : lastJobId + 1;
  return lastJobId;
}

/** What a store needs of the page to start a job. */
export interface JobDeps {
  native: boolean;
  browserOnlyText: () => string;
  nextJobId: () => number;
}

export interface JobSteps {
  /** Outside the application window no job can start: this gets the text that says so. Without it, no such check. */
  browserOnly?: (error: string) => void;
  started: (id: number) => void;
  failed: (id: number, error: string) => void;
  run: (id: number) => Promise<unknown>;
}

/**
 * Starts a job under a fresh id. `started` runs before the backend is asked, so the job's events are followed from
 * its first one; a start the backend refuses goes to `failed` with its text.
 */
export async function startJob(deps: JobDeps, steps: JobSteps): Promise<void> {
  if (steps.browserOnly && !deps.native) {
    steps.browserOnly(deps.browserOnlyText());
    return;
  }
  const id = deps.nextJobId();
  steps.started(id);
  try {
    await steps.run(id);
  } catch (e) {
    steps.failed(id, errorText(e));
  }
}
