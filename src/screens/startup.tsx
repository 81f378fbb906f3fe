// The Startup section: what starts with the session, each item turned off or back on in place (nothing is deleted),
// the protected ones shown with their reason, and the recent changes from the backend's journal.
import { useEffect, useState } from 'preact/hooks';
import { api, type StartupChange, type StartupItem } from '../api';
import { errorText, inNativeWindow } from '../bridge';
import { Alert, EmptyState, Heading } from '../components';
import { platform, tr } from '../env';
import { formatDateTime } from '../format';
import { startupTitle } from '../stores/apps';
import { Icon } from './explorerIcons';

export function StartupView() {
  const [items, setItems] = useState<StartupItem[] | null>(null);
  const [journal, setJournal] = useState<StartupChange[]>([]);
  const [switching, setSwitching] = useState('');
  const [error, setError] = useState('');

  const readJournal = () => api.startupJournal().then(setJournal, () => {});
  const refresh = () => {
    if (!inNativeWindow()) return;
    setItems(null);
    setError('');
    api.startupList().then(setItems, (e) => setError(errorText(e)));
    void readJournal();
  };
  useEffect(refresh, []);

  const flip = async (item: StartupItem) => {
    setSwitching(item.id);
    setError('');
    try {
      const after = await api.startupSet(item.id, !item.enabled);
      setItems((list) => (list ? list.map((i) => (i.id === after.id ? after : i)) : list));
      void readJournal();
    } catch (e) {
      setError(errorText(e));
    }
    setSwitching('');
  };

  const note = platform.os === 'windows'
    ? tr(
      'Comme dans le Gestionnaire des tâches : l’élément reste en place et se réactive en un clic. Les éléments « pour tous les utilisateurs » demandent les droits administrateur.',
      'As in Task Manager: the item stays in place and can be turned back on in one click. Items “for all users” require administrator rights.',
    )
    : platform.mac
      ? tr(
        'Les changements prennent effet à la prochaine ouverture de session. Les éléments d’ouverture des applications récentes se règlent dans Réglages système.',
        'Changes take effect at the next login. Login items of recent apps are managed in System Settings.',
      )
      : tr(
        'Lanceurs du bureau et services utilisateur. Un lanceur du système est désactivé pour vous seul, sans modifier l’original.',
        'Desktop launchers and user services. A system launcher is turned off for you only, without changing the original.',
      );
  const on = items ? items.filter((i) => i.enabled).length : 0;

  return (
    <>
      <Heading
        eyebrow={tr('DÉMARRAGE', 'STARTUP')}
        title={tr('Programmes au démarrage', 'Startup programs')}
        subtitle={tr(
          'Ce qui se lance avec votre session. Désactiver ne supprime rien : réactivez en un clic à tout moment.',
          'What starts with your session. Turning off deletes nothing: turn it back on in one click at any time.',
        )}
        actions={
          <button type="button" class="refresh" onClick={refresh}>
            <Icon name="rotate" /> {tr('Actualiser', 'Refresh')}
          </button>
        }
      />
      {error ? <Alert>{error}</Alert> : null}
      <div class="panel">
        <div class="panel-head">
          <div>
            <h2>{items === null ? tr('Recherche…', 'Searching…') : startupTitle(on, items.length)}</h2>
            <p>{note}</p>
          </div>
          {platform.os === 'linux' ? null : (
            <button
              type="button" class="secondary"
              onClick={() => api.startupOpenSettings().catch((e) => setError(errorText(e)))}
            >
              {tr('Réglages du système', 'System settings')}
            </button>
          )}
        </div>
        {items === null ? (
          <EmptyState>{tr('Lecture des programmes au démarrage…', 'Reading startup programs…')}</EmptyState>
        ) : items.length === 0 ? (
          <EmptyState icon={<Icon name="power" size={28} />}>
            {tr('Aucun programme ne se lance avec votre session.', 'No program starts with your session.')}
          </EmptyState>
        ) : (
          <div class="folder-list">
            {items.map((item) => {
              const details = [item.publisher, item.system ? tr('Tous les utilisateurs', 'All users') : null, item.command]
                .filter((d): d is string => !!d);
              const busy = switching === item.id;
              return (
                <div class="folder-row startup-row" data-id={item.id}>
                  <span class="folder-icon"><Icon name={item.protected ? 'shield' : 'power'} /></span>
                  <div class="folder-info">
                    <strong>{item.name}</strong>
                    <small class="ellipsis" title={item.command}>{details.join(' · ')}</small>
                    {item.protected ? <p class="muted small">{item.protected}</p> : null}
                  </div>
                  {item.protected ? (
                    <span class="risk protege">{tr('Protégé', 'Protected')}</span>
                  ) : (
                    <button
                      type="button"
                      class={item.enabled ? 'secondary' : 'primary'}
                      disabled={busy}
                      onClick={() => void flip(item)}
                    >
                      {busy ? <Icon name="rotate" class="spin" /> : null}
                      {item.enabled ? tr('Désactiver', 'Turn off') : tr('Réactiver', 'Turn on')}
                    </button>
                  )}
                </div>
              );
            })}
          </div>
        )}
      </div>
      {journal.length > 0 ? (
        <div class="panel">
          <h2>{tr('Changements récents', 'Recent changes')}</h2>
          <div class="folder-list">
            {journal.slice(0, 20).map((c) => (
              <div class="folder-row journal-row">
                <div class="folder-info">
                  <strong>{c.name}</strong>
                  <small>{formatDateTime(c.unix)}</small>
                </div>
                <span class={c.enabled ? 'risk protege' : 'risk attention'}>
                  {c.enabled ? tr('Réactivé', 'Turned on') : tr('Désactivé', 'Turned off')}
                </span>
              </div>
            ))}
          </div>
        </div>
      ) : null}
    </>
  );
}
