import type { ComponentChildren } from 'preact';
import { useEffect, useState } from 'preact/hooks';
import { platform, tr } from '../env';
import { formatBytes } from '../format';
import { Icon } from '../icons';
import { useStore } from '../store';
import type { Updater, UpdaterState } from '../stores/updater';

export const UP_TO_DATE_MS = 4000;

function percent(s: UpdaterState): number | null {
  const { done, total } = s.progress;
  return total ? Math.round((100 * done) / total) : null;
}

function lines(text: string) {
  return text.split(/\r?\n/).map((l, i) => (i === 0 ? l : [<br />, l]));
}

export function UpdateBanner({ updater }: { updater: Updater }) {
  const s = useStore(updater.store);
  const shown = s.update && !s.dismissed && ['available', 'downloading', 'ready', 'error'].includes(s.status);
  if (!shown || !s.update) return null;
  const later = (
    <button type="button" class="icon-btn" aria-label={tr('Plus tard', 'Later')} title={tr('Plus tard', 'Later')} onClick={updater.dismiss}>
      <Icon name="x" />
    </button>
  );
  let small: ComponentChildren;
  let actions: ComponentChildren;
  if (s.status === 'available') {
    small = s.update.body ? lines(s.update.body) : tr(`Vous utilisez la version ${s.version}.`, `You are using version ${s.version}.`);
    actions = <><button type="button" class="primary" onClick={() => void updater.install()}>{tr('Installer', 'Install')}</button>{later}</>;
  } else if (s.status === 'downloading') {
    const p = percent(s);
    const total = s.progress.total;
    small = tr('Téléchargement… ', 'Downloading… ') + formatBytes(s.progress.done) +
      (total ? tr(` sur ${formatBytes(total)}`, ` of ${formatBytes(total)}`) : '') +
      (p !== null ? tr(` (${p} %)`, ` (${p}%)`) : '');
    actions = <Icon name="arrows" class="spin" />;
  } else if (s.status === 'ready') {
    small = tr('Mise à jour installée : redémarrez pour l’utiliser.', 'Update installed: restart to use it.');
    actions = <><button type="button" class="primary" onClick={() => void updater.restart()}>{tr('Redémarrer maintenant', 'Restart now')}</button>{later}</>;
  } else {
    small = tr(`Échec : ${s.error}`, `Failed: ${s.error}`);
    actions = <><button type="button" class="primary" onClick={() => void updater.install()}>{tr('Réessayer', 'Try again')}</button>{later}</>;
  }
  return (
    <div class="update-banner" role="status">
      <Icon name="download" size={20} />
      <div class="update-text">
        <strong>{tr(`Zembrol ${s.update.version} est disponible`, `Zembrol ${s.update.version} is available`)}</strong>
        <small>{small}</small>
      </div>
      <div class="update-actions">{actions}</div>
    </div>
  );
}

/** True during the few seconds after a check found nothing, when the button says so before going back to rest. */
function useRecentNone(status: string): boolean {
  const [recent, setRecent] = useState(false);
  useEffect(() => {
    if (status !== 'none') {
      setRecent(false);
      return;
    }
    setRecent(true);
    const t = setTimeout(() => setRecent(false), UP_TO_DATE_MS);
    return () => clearTimeout(t);
  }, [status]);
  return recent;
}

export function UpdateButton({ updater, fallbackVersion }: { updater: Updater; fallbackVersion: string }) {
  const s = useStore(updater.store);
  const recentNone = useRecentNone(s.status);
  const v = s.version || fallbackVersion;
  let icon = <Icon name="arrows" />;
  let main = tr(`Version ${v}`, `Version ${v}`);
  let sub = tr('Vérifier les mises à jour', 'Check for updates');
  let cls = '';
  let click: (() => void) | null = () => void updater.checkNow(false);
  let title: string | undefined;
  const p = percent(s);
  switch (s.status) {
    case 'checking':
      icon = <Icon name="arrows" class="spin" />;
      sub = tr('Recherche…', 'Checking…');
      click = null;
      break;
    case 'none':
      if (recentNone) {
        icon = <Icon name="checkCircle" />;
        main = tr('Zembrol est à jour', 'Zembrol is up to date');
        sub = tr(`Version ${v}`, `Version ${v}`);
        cls = 'ok';
        click = null;
      }
      break;
    case 'available': {
      const u = s.update?.version ?? '';
      icon = <span class="update-dot-wrap"><Icon name="download" /><span class="update-dot" /></span>;
      main = tr('Mettre à jour', 'Update');
      sub = tr(`Version ${u} disponible`, `Version ${u} available`);
      cls = 'new';
      click = () => void updater.install();
      title = tr('Télécharger et installer la nouvelle version (signature vérifiée)', 'Download and install the new version (signature checked)');
      break;
    }
    case 'downloading':
      icon = <Icon name="arrows" class="spin" />;
      main = tr('Téléchargement…', 'Downloading…');
      sub = p !== null ? tr(`${p} %`, `${p}%`) : formatBytes(s.progress.done);
      cls = 'new';
      click = null;
      break;
    case 'ready':
      icon = <Icon name="rotate" />;
      main = tr('Redémarrer', 'Restart');
      sub = tr('pour terminer la mise à jour', 'to finish the update');
      cls = 'new';
      click = () => void updater.restart();
      break;
    case 'managed':
      icon = <Icon name="checkCircle" />;
      sub = tr('Mises à jour gérées par l’administrateur', 'Updates managed by your administrator');
      click = null;
      break;
    case 'error':
      icon = <Icon name="warning" />;
      main = tr('Recherche impossible', 'Cannot check');
      sub = tr('Réessayer', 'Try again');
      cls = 'err';
      title = s.error;
      break;
  }
  return (
    <button
      type="button"
      class={cls ? `update-button ${cls}` : 'update-button'}
      disabled={click === null}
      title={title}
      onClick={() => click?.()}
    >
      <span class="update-icon">{icon}</span>
      <span class="update-label">
        <strong>{main}</strong>
        <small>{sub}</small>
      </span>
      {s.status === 'downloading' ? (
        <span class="update-progress"><span style={{ width: `${p ?? 5}%` }} /></span>
      ) : null}
    </button>
  );
}

function panelStatus(s: UpdaterState): string {
  const u = s.update?.version ?? '';
  switch (s.status) {
    case 'checking': return tr('Recherche en cours…', 'Checking…');
    case 'none': return tr('Vous utilisez la dernière version.', 'You are using the latest version.');
    case 'available': return tr(`Version ${u} disponible.`, `Version ${u} available.`);
    case 'downloading': return tr('Téléchargement en cours…', 'Downloading…');
    case 'ready': return tr('Mise à jour installée : redémarrez Zembrol.', 'Update installed: restart Zembrol.');
    case 'error': return tr(`Recherche impossible : ${s.error}`, `Cannot check: ${s.error}`);
    case 'managed': return managedText();
    default: return '';
  }
}

const managedText = () => tr(
  'Installation gérée par votre administrateur : les mises à jour sont déployées par lui.',
  'Managed installation: updates are deployed by your administrator.',
);

export function UpdatesPanel({ updater }: { updater: Updater }) {
  const s = useStore(updater.store);
  const version = s.version || '—';
  const heading = <h2>{tr('Mises à jour', 'Updates')}</h2>;
  if (s.status === 'managed') {
    return (
      <section class="panel" id="updates">
        {heading}
        <p class="muted">{tr(`Version installée : ${version}.`, `Installed version: ${version}.`)}</p>
        <p class="update-status">{managedText()}</p>
      </section>
    );
  }
  const busy = s.status === 'checking' || s.status === 'downloading';
  const status = panelStatus(s);
  return (
    <section class="panel" id="updates">
      {heading}
      <p class="muted">
        {tr(
          `Version installée : ${version}. Chaque mise à jour est vérifiée par signature avant installation.`,
          `Installed version: ${version}. Every update is signature-checked before it is installed.`,
        )}
      </p>
      <div class="row">
        <button type="button" class="secondary" disabled={busy} onClick={() => void updater.checkNow(false)}>
          <Icon name="arrows" class={s.status === 'checking' ? 'spin' : undefined} /> {tr('Rechercher maintenant', 'Check now')}
        </button>
        {s.status === 'available' && s.update ? (
          <button type="button" class="primary" onClick={() => void updater.install()}>
            <Icon name="download" /> {tr(`Installer la version ${s.update.version}`, `Install version ${s.update.version}`)}
          </button>
        ) : null}
      </div>
      <label class="check">
        <input type="checkbox" checked={s.auto} onChange={(e) => updater.setAuto((e.currentTarget as HTMLInputElement).checked)} />
        <span>
          {tr('Rechercher automatiquement', 'Check automatically')}
          <small>
            {tr(
              'Au démarrage, au plus une fois par jour. Seul le numéro de version est demandé au serveur ; rien n’est installé sans votre accord.',
              'At startup, at most once a day. Only the version number is requested from the server; nothing is installed without your consent.',
            )}
            {platform.os === 'windows'
              ? tr(' Sous Windows, Zembrol se ferme pendant l’installation.', ' On Windows, Zembrol closes during installation.')
              : ''}
          </small>
        </span>
      </label>
      {status ? <p class="update-status" role="status">{status}</p> : null}
    </section>
  );
}
