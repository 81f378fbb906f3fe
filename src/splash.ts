// The splash's timing: the mark phase lasts at least the minimum time and until the boot has settled, then the
// name unrolls, then the splash fades out over the mounted shell and is removed.
export type SplashPhase = 'mark' | 'name' | 'out';

export interface SplashTimings {
  minimum: number;
  toOut: number;
  toDone: number;
}

export function splashTimings(reducedMotion: boolean): SplashTimings {
  return reducedMotion ? { minimum: 0, toOut: 600, toDone: 1200 } : { minimum: 2000, toOut: 2200, toDone: 3200 };
}

export interface SplashCallbacks {
  onPhase: (phase: SplashPhase, waiting: boolean) => void;
  onOut: () => void;
  onDone: () => void;
}

export class SplashSequence {
  private phase: SplashPhase = 'mark';
  private ready = false;
  private minimumOver = false;
  private timers: ReturnType<typeof setTimeout>[] = [];

  constructor(private readonly timings: SplashTimings, private readonly cb: SplashCallbacks) {}

  start(): void {
    this.timers.push(setTimeout(() => {
      this.minimumOver = true;
      this.advance();
    }, this.timings.minimum));
  }

  setReady(ready: boolean): void {
    if (!ready || this.ready) return;
    this.ready = true;
    this.advance();
  }

  dispose(): void {
    this.timers.forEach(clearTimeout);
    this.timers = [];
  }

  private advance(): void {
    if (this.phase !== 'mark' || !this.minimumOver) return;
    if (!this.ready) {
      this.cb.onPhase('mark', true);
      return;
    }
    this.phase = 'name';
    this.cb.onPhase('name', false);
    this.timers.push(setTimeout(() => {
      this.phase = 'out';
      this.cb.onPhase('out', false);
      this.cb.onOut();
    }, this.timings.toOut));
    this.timers.push(setTimeout(() => this.cb.onDone(), this.timings.toDone));
  }
}
