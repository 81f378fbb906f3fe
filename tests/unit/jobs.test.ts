import { expect, test } from 'vitest';
import { nextJobId } from '../../src/jobs';

test('ids follow the clock and stay distinct within one millisecond or when the clock steps back', () => {
  const a = nextJobId(5_000_000);
  const b = nextJobId(5_000_000);
  const c = nextJobId(4_000_000);
  const d = nextJobId(6_000_000);
  expect([a, b, c, d]).toEqual([5_000_000, 5_000_001, 5_000_002, 6_000_000]);
  const now = nextJobId();
  expect(nextJobId()).toBeGreaterThan(now);
});
