// A listed entry with every field set, for the storage screens' tests.
import type { Entry } from '../../src/api';

export function entry(over: Partial<Entry>): Entry {
  return {
    name: 'x', path: '/x', kind: 'file', allocated: 0, logical: 0, files: null, dirs: null, denied: 0, cloudOnly: false,
    hidden: false, extension: '', modifiedUnix: null, createdUnix: null, risk: { level: 'personnel', reason: '' },
    fingerprint: '0:1:2:3', symlinkTarget: null, ...over,
  };
}
