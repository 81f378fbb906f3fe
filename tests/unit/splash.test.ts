import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import { SplashSequence, splashTimings, type SplashPhase } from '../../src/splash';

function sequence(reduced = false) {
  const log: string[] = [];
  const seq = new SplashSequence(splashTimings(reduced), {
    onPhase: (p: SplashPhase, waiting: boolean) => log.push(waiting ? `${p}+wait` : p),
    onOut: () => log.push('onOut'),
    onDone: () => log.push('onDone'),
  });
  seq.start();
  return { seq, log };
}

describe('splash timing', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  test('a quick boot: name after 2 s, out 2.2 s later, removed 3.2 s after the name', () => {
    const { seq, log } = sequence();
    seq.setReady(true);
    vi.advanceTimersByTime(1999);
    expect(log).toEqual([]);
    vi.advanceTimersByTime(1);
    expect(log).toEqual(['name']);
    vi.advanceTimersByTime(2199);
    expect(log).toEqual(['name']);
    vi.advanceTimersByTime(1);
    expect(log).toEqual(['name', 'out', 'onOut']);
    vi.advanceTimersByTime(999);
    expect(log).toEqual(['name', 'out', 'onOut']);
    vi.advanceTimersByTime(1);
    expect(log).toEqual(['name', 'out', 'onOut', 'onDone']);
  });

  test('a slow boot waits in the mark phase, then runs the same steps from its end', () => {
    const { seq, log } = sequence();
    vi.advanceTimersByTime(2000);
    expect(log).toEqual(['mark+wait']);
    vi.advanceTimersByTime(5000);
    expect(log).toEqual(['mark+wait']);
    seq.setReady(true);
    expect(log).toEqual(['mark+wait', 'name']);
    vi.advanceTimersByTime(2200);
    expect(log.slice(-2)).toEqual(['out', 'onOut']);
    vi.advanceTimersByTime(1000);
    expect(log[log.length - 1]).toBe('onDone');
  });

  test('reduced motion: no minimum time, 600 ms and 1200 ms steps', () => {
    const { seq, log } = sequence(true);
    vi.advanceTimersByTime(0);
    expect(log).toEqual(['mark+wait']);
    seq.setReady(true);
    vi.advanceTimersByTime(600);
    expect(log).toEqual(['mark+wait', 'name', 'out', 'onOut']);
    vi.advanceTimersByTime(600);
    expect(log[log.length - 1]).toBe('onDone');
  });

  test('disposing stops every pending step', () => {
    const { seq, log } = sequence();
    seq.setReady(true);
    vi.advanceTimersByTime(2000);
    seq.dispose();
    vi.advanceTimersByTime(10_000);
    expect(log).toEqual(['name']);
  });
});
