import { afterEach, describe, expect, test, vi } from 'vitest';
import { api, argsOf } from '../../src/api';
import { invoke, noBridgeText } from '../../src/bridge';
import { boot, isDevProfile, lang, platformInfo, profileSignals } from '../../src/env';

const g = globalThis as unknown as { window?: unknown; document?: unknown };

function withBridge(answer: (name: string, args?: object) => unknown) {
  const calls: { name: string; args?: object }[] = [];
  g.window = {
    __ZEMBROL__: {
      invoke: (name: string, args?: object) => {
        calls.push({ name, args });
        return Promise.resolve().then(() => answer(name, args));
      },
      listen: () => () => {},
    },
  };
  return calls;
}

afterEach(() => {
  delete g.window;
  delete g.document;
});

describe('command calls', () => {
  test('argument keys follow the parameters and absent values are left out', async () => {
    expect(argsOf(['path', 'name', 'publisher'], ['/p', 'App', undefined])).toEqual({ path: '/p', name: 'App' });
    const calls = withBridge(() => null);
    await api.startTreeScan('/home/ana', 42);
    await api.startCleanup([{ path: '/x' }], 'trash', undefined, 7);
    await api.treeSummary();
    expect(calls).toEqual([
      { name: 'start_tree_scan', args: { root: '/home/ana', scanId: 42 } },
      { name: 'start_cleanup', args: { items: [{ path: '/x' }], action: 'trash', opId: 7 } },
      { name: 'tree_summary', args: undefined },
    ]);
  });

  test('failures reject with text: the backend\'s own, or a clear one without a bridge', async () => {
    await expect(invoke('get_settings')).rejects.toBe(noBridgeText);
    withBridge(() => {
      throw new Error('Accès refusé');
    });
    await expect(api.getSettings()).rejects.toBe('Accès refusé');
    withBridge(() => Promise.reject('Page inconnue.'));
    await expect(api.openSite('nowhere.html')).rejects.toBe('Page inconnue.');
  });

  test('boot reads platform, language and profile, and survives failures', async () => {
    g.document = { documentElement: { lang: 'fr' } };
    const calls = withBridge((name) => {
      if (name === 'platform_info') return { os: 'linux', separator: '/', apps: false, snapshots: false, managed: true };
      if (name === 'get_language') return { resolved: 'en', choice: 'en' };
      if (name === 'get_profile') return { resolved: 'general', choice: '', signals: ['git'] };
      return null;
    });
    await boot();
    expect(calls.map((c) => c.name)).toEqual(['platform_info', 'get_language', 'get_profile']);
    expect([lang, platformInfo.os, platformInfo.managed, isDevProfile(), profileSignals]).toEqual(['en', 'linux', true, false, ['git']]);
    expect((g.document as { documentElement: { lang: string } }).documentElement.lang).toBe('en');

    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    withBridge(() => Promise.reject('hors service'));
    await boot();
    expect(lang).toBe('fr');
    expect(error).toHaveBeenCalledWith('Langue illisible, français par défaut :', 'hors service');
    error.mockRestore();
  });
});
