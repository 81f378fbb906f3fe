// The Applications section: installed programs, each removed by its own uninstaller (the screen waits for it), then
// what it left in the user's folders, offered to the Trash through the dry-run-and-confirm dialog.
import { useEffect, useRef, useState } from 'preact/hooks';
import { api, type AppInfo, type Leftover } from '../api';
import { errorText, inNativeWindow } from '../bridge';
import { Alert, EmptyState, Heading } from '../components';
import { platform, tr } from '../env';
import { formatBytes } from '../format';
import { tildePath } from '../paths';
import { RiskBadge } from '../risk';
import { useStore } from '../store';
import { leftoverTicks, tickedTotals, type AppPhase } from '../stores/apps';
import type { Cleanup } from '../stores/cleanup';
import { CleanupDialog, type DialogItem } from './cleanup';
import { Icon } from './explorerIcons';

const asDialogItem = (e: { path: string; fingerprint: string; name: string }): DialogItem => ({
  path: e.path, fingerprint: e.fingerprint, name: e.name,
});

export function AppsView(props: { cleanup: Cleanup; home: string }) {
  const { cleanup, home } = props;
  const c = useStore(cleanup.store);
  const [apps, setApps] = useState<AppInfo[] | null>(null);
  const [error, setError] = useState('');
  const [selected, setSelected] = useState<AppInfo | null>(null);
  const [leftovers, setLeftovers] = useState<Leftover[] | null>(null);
  const [ticked, setTicked] = useState<Set<string>>(new Set());
  const [dialog, setDialog] = useState<DialogItem[] | null>(null);
  const [phase, setPhase] = useState<AppPhase>('ready');
  // The app whose answers are still wanted: a search answered after another selection is dropped.
  const current = useRef<string | null>(null);
  const lastReport = useRef(c.report);

  const load = () => {
    if (!inNativeWindow()) return;
    setApps(null);
    api.listApps().then(setApps, (e) => setError(errorText(e)));
  };

  const search = (app: AppInfo, previous?: { list: Leftover[]; ticked: ReadonlySet<string> }) => {
    api.appLeftovers(app.path, app.name, app.publisher ?? undefined).then(
      (list) => {
        if (current.current !== app.key) return;
        setLeftovers(list);
        setTicked(leftoverTicks(list, previous));
      },
      (e) => current.current === app.key && setError(errorText(e)),
    );
  };

  const finish = (app: AppInfo) => {
    setPhase('done');
    search(app, leftovers ? { list: leftovers, ticked } : undefined);
    load();
  };

  useEffect(load, []);
  useEffect(() => {
    if (c.report && c.report !== lastReport.current) load();
    lastReport.current = c.report;
  }, [c.report]);
  // An uninstaller that went on in another window, or a refresh after it: the program has left the list.
  useEffect(() => {
    if (!apps || !selected || !selected.uninstaller || (phase !== 'ready' && phase !== 'pending')) return;
    if (!apps.some((a) => a.key === selected.key)) finish(selected);
  }, [apps]);

  const select = (app: AppInfo) => {
    current.current = app.key;
    setSelected(app);
    setLeftovers(null);
    setError('');
    setPhase('ready');
    search(app);
  };

  const uninstall = async (app: AppInfo) => {
    setError('');
    setPhase('running');
    try {
      const still = await api.runUninstaller(app.key);
      if (still) setPhase('pending');
      else finish(app);
    } catch (e) {
      const installed = await api.appInstalled(app.key).catch(() => true);
      if (installed) {
        setError(errorText(e));
        setPhase('ready');
      } else {
        finish(app);
      }
    }
  };

  const check = async (app: AppInfo) => {
    try {
      if (await api.appInstalled(app.key)) {
        setError(tr(`${app.name} figure toujours parmi les programmes installés.`, `${app.name} is still listed among installed programs.`));
      } else {
        setError('');
        finish(app);
      }
    } catch (e) {
      setError(errorText(e));
    }
  };

  const bundleUninstall = async (app: AppInfo) => {
    try {
      const entry = await api.appEntry(app.path);
      const chosen = (leftovers ?? []).filter((l) => ticked.has(l.path));
      setDialog([asDialogItem(entry), ...chosen.map(asDialogItem)]);
    } catch (e) {
      setError(errorText(e));
    }
  };

  const closeDialog = () => {
    setDialog(null);
    setSelected(null);
    current.current = null;
    setTicked(new Set());
    setPhase('ready');
  };

  const running = phase === 'running';
  const totals = tickedTotals(leftovers, ticked);

  return (
    <>
      <Heading
        eyebrow={tr('NETTOYAGE', 'CLEANUP')}
        title="Applications"
        subtitle={platform.mac
          ? tr(
            'Désinstallez une application avec ses données dans la Bibliothèque, sans toucher aux données protégées.',
            'Uninstall an app together with its data in the Library, without touching protected data.',
          )
          : tr(
            'Désinstallez un programme avec son propre désinstalleur, puis mettez à la Corbeille ce qu’il a laissé dans AppData, sans toucher aux données protégées.',
            `Uninstall a program with its own uninstaller, then move what it left in AppData to ${platform.theTrash}, without touching protected data.`,
          )}
        actions={
          <button type="button" class="refresh" onClick={load}>
            <Icon name="rotate" /> {tr('Actualiser', 'Refresh')}
          </button>
        }
      />
      {error ? <Alert>{error}</Alert> : null}
      <div class="explorer-layout">
        <div class="panel explorer-main">
          {apps === null ? (
            <EmptyState>{tr('Recherche des applications et mesure de leur taille…', 'Finding apps and measuring their size…')}</EmptyState>
          ) : apps.length === 0 ? (
            <EmptyState icon={<Icon name="appWindow" size={28} />}>{tr('Aucune application trouvée.', 'No apps found.')}</EmptyState>
          ) : (
            <div class="folder-list">
              {apps.map((app) => (
                <button
                  type="button"
                  class={selected?.key === app.key ? 'folder-row app-row focused' : 'folder-row app-row'}
                  disabled={running}
                  aria-pressed={selected?.key === app.key}
                  onClick={() => select(app)}
                >
                  <span class="folder-icon"><Icon name="appWindow" /></span>
                  <span class="folder-info">
                    <strong>{app.name}</strong>
                    <small>
                      {app.bundleId ?? app.publisher ?? (app.uninstaller ? tr('Éditeur inconnu', 'Unknown publisher') : tr('Identifiant inconnu', 'Unknown identifier'))}
                      {app.version ? ` · ${app.version}` : ''}
                    </small>
                  </span>
                  {app.apple ? (
                    <span class="risk protege">Apple</span>
                  ) : app.running ? (
                    <span class="risk attention">{tr('Ouverte', 'Open')}</span>
                  ) : <span />}
                  <span class="right">{app.allocated === null ? '—' : formatBytes(app.allocated)}</span>
                </button>
              ))}
            </div>
          )}
        </div>
        <aside class="panel explorer-side">
          {selected ? (
            <AppSide
              app={selected} phase={phase} leftovers={leftovers} ticked={ticked} home={home} totals={totals}
              setTicked={setTicked}
              onUninstall={() => void uninstall(selected)}
              onCheck={() => void check(selected)}
              onTrash={() => setDialog((leftovers ?? []).filter((l) => ticked.has(l.path)).map(asDialogItem))}
              onBundle={() => void bundleUninstall(selected)}
            />
          ) : (
            <EmptyState icon={<Icon name="trash" size={28} />}>
              {tr('Choisissez une application pour voir ce que sa désinstallation supprimerait.', 'Choose an app to see what uninstalling it would remove.')}
            </EmptyState>
          )}
        </aside>
      </div>
      {dialog ? <CleanupDialog items={dialog} initialAction="trash" cleanup={cleanup} home={home} onClose={closeDialog} /> : null}
    </>
  );
}

function AppSide(props: {
  app: AppInfo; phase: AppPhase; leftovers: Leftover[] | null; ticked: Set<string>; home: string;
  totals: { n: number; bytes: number };
  setTicked: (s: Set<string>) => void;
  onUninstall: () => void; onCheck: () => void; onTrash: () => void; onBundle: () => void;
}) {
  const { app, phase, leftovers, ticked, home, totals } = props;
  const running = phase === 'running';
  const toggle = (path: string) => {
    const next = new Set(ticked);
    if (next.has(path)) next.delete(path);
    else next.add(path);
    props.setTicked(next);
  };
  const explanation = () => {
    if (!app.uninstaller) {
      return <p class="props-reason">{tr(
        `Le paquet de l’application (${formatBytes(app.allocated)}) et les éléments cochés ci-dessous seront traités. Les éléments trouvés par le nom seul ne sont pas cochés d’office.`,
        `The app bundle (${formatBytes(app.allocated)}) and the items selected below will be processed. Items found by name alone are not selected by default.`,
      )}</p>;
    }
    switch (phase) {
      case 'ready':
        return <p class="props-reason">{tr(
          `Le programme est retiré par son propre désinstalleur (${platform.name} peut demander une autorisation). Zembrol vous propose ensuite les éléments cochés ci-dessous qui sont encore là, avec simulation et Corbeille. Les éléments trouvés par le nom seul ne sont pas cochés d’office.`,
          `The program is removed by its own uninstaller (${platform.name} may ask for permission). Zembrol then offers the items selected below that are still there, with a simulation and ${platform.theTrash}. Items found by name alone are not selected by default.`,
        )}</p>;
      case 'running':
        return <p class="props-reason">{tr(
          'Désinstalleur de l’éditeur ouvert : suivez ses étapes. Zembrol attend qu’il se ferme.',
          'Developer uninstaller open: follow its steps. Zembrol waits for it to close.',
        )}</p>;
      case 'pending':
        return <Alert kind="warning">{tr(
          `Le désinstalleur s’est fermé, mais ${app.name} figure encore parmi les programmes installés. S’il continue dans une autre fenêtre, laissez-le finir, puis vérifiez.`,
          `The uninstaller closed, but ${app.name} is still listed among installed programs. If it continues in another window, let it finish, then check.`,
        )}</Alert>;
      case 'done':
        return <p class="props-reason success-line">{leftovers && leftovers.length > 0
          ? tr(`${app.name} est désinstallé. Voici ce qu’il a laissé : rien ne part sans votre confirmation.`,
            `${app.name} is uninstalled. Here is what it left behind: nothing goes without your confirmation.`)
          : tr(`${app.name} est désinstallé.`, `${app.name} is uninstalled.`)}</p>;
    }
  };

  return (
    <div class="props">
      <h2>{app.name}</h2>
      {app.path ? <div class="props-path muted small" title={app.path}>{tildePath(app.path, home)}</div> : null}
      {app.apple ? (
        <Alert kind="warning">{tr('Application fournie avec macOS : elle ne peut pas être désinstallée.', 'App that ships with macOS: it cannot be uninstalled.')}</Alert>
      ) : null}
      {app.running && phase === 'ready' ? (
        <Alert kind="warning">{tr('Application ouverte : quittez-la avant de la désinstaller.', 'The app is open: quit it before uninstalling.')}</Alert>
      ) : null}
      {explanation()}
      <div class="leftovers">
        {leftovers === null ? (
          <p class="muted small">{tr('Recherche des données associées…', 'Looking for related data…')}</p>
        ) : leftovers.length === 0 ? (
          <p class="muted small">
            {!app.uninstaller
              ? tr('Aucune donnée trouvée dans la Bibliothèque.', 'No data found in the Library.')
              : phase === 'done'
                ? tr('Il n’a rien laissé dans AppData.', 'It left nothing in AppData.')
                : tr('Aucune donnée trouvée dans AppData.', 'No data found in AppData.')}
          </p>
        ) : leftovers.map((l) => (
          <label class="leftover">
            <input
              type="checkbox"
              checked={ticked.has(l.path)}
              disabled={l.risk?.level === 'protege' || running}
              onChange={() => toggle(l.path)}
            />
            <span>
              <strong title={l.path}>{tildePath(l.path, home)}</strong>
              <small class="muted small">{`${l.note} · ${formatBytes(l.allocated)}`}</small>
            </span>
            <RiskBadge risk={l.risk} />
          </label>
        ))}
      </div>
      <div class="props-actions">
        {app.path && phase !== 'done' ? (
          <button type="button" class="secondary" onClick={() => api.revealInFileManager(app.path).catch(() => {})}>
            <Icon name="folderOpen" /> {platform.reveal}
          </button>
        ) : null}
        {!app.uninstaller ? (
          <button type="button" class="danger" disabled={app.apple || leftovers === null} onClick={props.onBundle}>
            {tr(
              `Désinstaller… (${totals.n + 1} élément(s), ${formatBytes((app.allocated ?? 0) + totals.bytes)})`,
              `Uninstall… (${totals.n + 1} item(s), ${formatBytes((app.allocated ?? 0) + totals.bytes)})`,
            )}
          </button>
        ) : phase === 'ready' || phase === 'running' ? (
          <button type="button" class="danger" disabled={app.running || leftovers === null || running} onClick={props.onUninstall}>
            {running ? tr('Désinstalleur en cours…', 'Uninstaller running…') : tr('Désinstaller…', 'Uninstall…')}
          </button>
        ) : phase === 'pending' ? (
          <>
            <button type="button" class="secondary" onClick={props.onUninstall}>{tr('Relancer le désinstalleur', 'Run the uninstaller again')}</button>
            <button type="button" class="danger" onClick={props.onCheck}>{tr('Vérifier', 'Check')}</button>
          </>
        ) : leftovers && leftovers.length > 0 ? (
          <button type="button" class="danger" disabled={totals.n === 0} onClick={props.onTrash}>
            {tr(
              `Mettre à la Corbeille… (${totals.n} élément(s), ${formatBytes(totals.bytes)})`,
              `Move to ${platform.trash}… (${totals.n} item(s), ${formatBytes(totals.bytes)})`,
            )}
          </button>
        ) : null}
      </div>
    </div>
  );
}
