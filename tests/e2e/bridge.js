// The scripted stand-in for the application shell's bridge, installed before the page's own script. Answers are
// set per test (and may be changed from the test through window.__bridge.set); every call is recorded in order.
// The language choice survives a reload through sessionStorage, as the backend's saved setting would.
export function installBridge(config) {
  const answers = Object.assign({
    platform_info: { result: { os: 'linux', home: '/home/ana', separator: '/', fileManager: 'le gestionnaire de fichiers', apps: false, snapshots: false, managed: false } },
    get_profile: { result: { choice: '', resolved: 'dev', signals: ['git', 'node', 'projets'] } },
    get_settings: { result: { exclusions: [], language: '', profile: '' } },
    tree_summary: { result: null },
    list_locations: { result: [] },
    app_ready: { result: null },
    set_exclusions: { result: null },
    start_tree_scan: { result: null },
    cancel_tree_scan: { result: null },
    'framework:app_version': { result: '0.9.0' },
    'framework:home_dir': { result: '/home/ana/' },
    'framework:updater_check': { result: null },
    'framework:updater_install': { result: null },
    'framework:relaunch': { result: null },
    'framework:dialog_open': { result: null },
    'framework:dialog_save': { result: null },
  }, config.answers || {});
  const calls = [];
  const listeners = {};
  const wait = (ms) => new Promise((r) => setTimeout(r, ms || 0));
  const emit = (event, payload) => (listeners[event] || []).slice().forEach((h) => h(payload));

  async function invoke(name, args) {
    calls.push({ name, args: args === undefined ? null : JSON.parse(JSON.stringify(args)), at: Date.now() });
    if (name === 'get_language' && !answers.get_language) {
      const choice = sessionStorage.getItem('bridge-language') || '';
      return { choice, resolved: choice || config.systemLanguage || 'fr' };
    }
    if (name === 'set_language' && !answers.set_language) {
      sessionStorage.setItem('bridge-language', args.choice);
      return null;
    }
    const a = answers[name];
    if (!a) throw `Commande inconnue : ${name}`;
    if (a.delay) await wait(a.delay);
    if (name === 'framework:updater_install' && a.progress) {
      for (const p of a.progress) {
        await wait(a.step || 150);
        emit('framework:updater-progress', p);
      }
      if (a.after) await wait(a.after);
    }
    if ('error' in a) throw a.error;
    return a.result;
  }

  window.__bridge = {
    calls,
    emit,
    set(name, answer) { answers[name] = answer; },
    listening: (event) => (listeners[event] || []).length,
  };
  window.__ZEMBROL__ = {
    invoke,
    listen(event, handler) {
      (listeners[event] = listeners[event] || []).push(handler);
      return () => { listeners[event] = (listeners[event] || []).filter((h) => h !== handler); };
    },
  };
}
