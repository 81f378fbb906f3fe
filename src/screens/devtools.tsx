// The Developer tools section: Git projects, the known folders and rebuildable folders the storage overview
// measured, the editors' data, the package-manager caches, Docker images and old Cursor databases. It measures
// nothing itself but the package caches; its three tool actions each run after a confirmation.
import type { ComponentChildren } from 'preact';
import { useEffect, useRef, useState } from 'preact/hooks';
import { api, type Entry, type GitProject, type IdeItem, type IdeProduct, type ToolStatus } from '../api';
import { errorText, inNativeWindow } from '../bridge';
import { Alert, Dialog, EmptyState, Heading, Progress, Waiting } from '../components';
import { platform, tr } from '../env';
import { formatBytes, formatDate, formatNumber } from '../format';
import * as framework from '../framework';
import { tildePath } from '../paths';
import { RiskBadge } from '../risk';
import { useStore } from '../store';
import type { Archive } from '../stores/archive';
import type { Cleanup } from '../stores/cleanup';
import {
  actionDoneText, actionFailedText, cargoProject, folderRows, ideTicks, overviewSize, rebuildableGroups,
} from '../stores/devtools';
import {
  cleanPlan, lastCommitText, projectAge, shownProjects, type CleanMode, type GitProjects,
} from '../stores/gitProjects';
import { useOverviewScan, type Overview } from '../stores/overview';
import { CleanupDialog, CleanupPanel, Figures, type DialogItem } from './cleanup';
import { OverviewRefreshButton } from './dashboard';
import { Icon } from './explorerIcons';

type TabId = 'git' | 'folders' | 'cargo' | 'ide' | 'packages' | 'docker' | 'cursor';
type ActionKind = 'cargo' | 'tool' | 'docker';
interface Pending { kind: ActionKind; target: string; title: string; text: string }

const tabs = (): [TabId, string][] => [
  ['git', tr('Projets Git', 'Git projects')],
  ['folders', tr('Dossiers connus', 'Known folders')],
  ['cargo', tr('Dossiers recréables', 'Rebuildable folders')],
  ['ide', tr('Éditeurs (JetBrains, VS Code)', 'Editors (JetBrains, VS Code)')],
  ['packages', 'npm, pnpm, Yarn'],
  ['docker', 'Docker'],
  ['cursor', 'Cursor'],
];

const nowSeconds = () => Math.floor(Date.now() / 1000);

function PanelHead(props: { title: string; text?: ComponentChildren; right?: ComponentChildren }) {
  return (
    <div class="panel-head">
      <div>
        <h2>{props.title}</h2>
        {props.text ? <p>{props.text}</p> : null}
      </div>
      {props.right}
    </div>
  );
}

function levelLabel(level: string): string {
  if (level === 'protege') return tr('Protégé', 'Protected');
  if (level === 'cache') return 'Cache';
  return tr('Prudence', 'Caution');
}

const partialTip = () => tr('Mesure incomplète : accès refusé à certains fichiers', 'Incomplete measurement: access denied to some files');

export function DevToolsView(props: {
  overview: Overview; cleanup: Cleanup; home: string; git: GitProjects; archive: Archive; goArchive: () => void;
}) {
  const { cleanup, home, git, archive, goArchive } = props;
  const overview = useOverviewScan(props.overview);
  const report = overview.report;
  const running = overview.loading || overview.deep;
  // Nothing measured and nothing running: the overview has not run (or failed).
  const notRun = tr('Analyse non disponible', 'Scan not available');
  const [tab, setTab] = useState<TabId>('git');
  const [allImages, setAllImages] = useState(false);
  const [statuses, setStatuses] = useState<ToolStatus[] | null>(null);
  const [pending, setPending] = useState<Pending | null>(null);
  const [busy, setBusy] = useState(false);
  const [result, setResult] = useState<{ ok: boolean; text: string } | null>(null);

  const loadStatuses = () => {
    if (!inNativeWindow()) return;
    setStatuses(null);
    api.toolStatus().then(setStatuses, () => setStatuses([]));
  };
  useEffect(() => {
    if (tab === 'packages' && statuses === null) loadStatuses();
  }, [tab]);

  const confirm = async () => {
    const action = pending;
    if (!action) return;
    setPending(null);
    setBusy(true);
    setResult(null);
    try {
      const answer = await api.runDevAction(action.kind, action.target);
      setResult({ ok: true, text: actionDoneText(action.title, answer) });
      if (action.kind === 'tool') loadStatuses();
      else void overview.refresh();
    } catch (e) {
      setResult({ ok: false, text: actionFailedText(action.title, errorText(e)) });
    }
    setBusy(false);
  };

  let content: ComponentChildren = null;
  if (tab === 'git') {
    content = <GitProjectsPanel git={git} cleanup={cleanup} archive={archive} home={home} goArchive={goArchive} />;
  } else if (tab === 'folders') {
    const rows = folderRows(report.folders, running);
    content = (
      <section class="panel">
        <PanelHead
          title={tr('Emplacements analysés', 'Scanned locations')}
          text={tr('Tailles mesurées sur le disque', 'Sizes measured on disk')}
          right={<span class="soft-tag">{tr(`${rows.length} emplacements`, `${rows.length} locations`)}</span>}
        />
        <div class="folder-list">
          {rows.map(({ folder: f, size }) => (
            <div class="folder-row detailed" data-key={f.key}>
              <span class="folder-icon"><Icon name="folder" /></span>
              <div class="folder-info">
                <strong>{f.name}</strong>
                <small>{f.path}</small>
                <small>{f.note}</small>
              </div>
              <span title={f.partial ? partialTip() : undefined}>{size}</span>
              <span class={`risk ${f.risk}`}>{levelLabel(f.risk)}</span>
            </div>
          ))}
        </div>
        {rows.length === 0 ? (running ? <Waiting>{tr('Analyse en cours…', 'Scanning…')}</Waiting> : <div class="empty">{overview.error || notRun}</div>) : null}
      </section>
    );
  } else if (tab === 'cargo') {
    const folders = report.rebuildables;
    const total = folders.reduce((s, f) => s + f.bytes, 0);
    content = (
      <section class="panel">
        <PanelHead
          title={tr('Dossiers recréables', 'Rebuildable folders')}
          text={tr(`${formatNumber(folders.length)} dossier(s) · ${formatBytes(total)} au total dans vos projets`,
            `${formatNumber(folders.length)} folder(s) · ${formatBytes(total)} in total in your projects`)}
          right={<span class="soft-tag">{tr('Retenus seulement à côté de leur fichier témoin', 'Only next to their marker file')}</span>}
        />
        {rebuildableGroups(folders).map((g) => (
          <div class="folder-list">
            <div class="sub-title">{`${g.ecosystem} · ${formatBytes(g.bytes)}`}</div>
            {g.folders.map((f) => (
              <div class="folder-row" data-path={f.path}>
                <span class="folder-icon"><Icon name="folder" /></span>
                <div class="folder-info">
                  <strong>{f.project}</strong> <code>{f.kind}</code>
                  <small>{`${f.path} · ${tr('modifié le', 'modified')} ${formatDate(f.modifiedUnix)}`}</small>
                </div>
                <span title={f.partial ? partialTip() : undefined}>{overviewSize(f.bytes, f.partial, running)}</span>
                <span class="risk cache">{tr('Recréable', 'Rebuildable')}</span>
                {f.kind === 'target' ? (
                  <button
                    type="button" class="secondary small-btn" disabled={busy}
                    onClick={() => setPending({
                      kind: 'cargo', target: cargoProject(f.path), title: `cargo clean · ${f.project}`,
                      text: tr(`Supprime le dossier target de « ${f.project} » (${formatBytes(f.bytes)}). La prochaine compilation repartira de zéro.`,
                        `Deletes the target folder of “${f.project}” (${formatBytes(f.bytes)}). The next build will start from scratch.`),
                    })}
                  >cargo clean</button>
                ) : (
                  <button type="button" class="secondary small-btn" onClick={() => setTab('git')}>{tr('Projets Git →', 'Git projects →')}</button>
                )}
              </div>
            ))}
          </div>
        ))}
        {folders.length === 0 ? (
          running ? <Waiting>{tr('Mesure des projets en cours…', 'Measuring projects…')}</Waiting>
            : <div class="empty">{tr('Aucun dossier recréable trouvé dans vos projets.', 'No rebuildable folders found in your projects.')}</div>
        ) : null}
        <div class="info-line bottom">
          {tr('Pour nettoyer node_modules, .venv, vendor ou Pods, passez par Projets Git : Zembrol y vérifie qu’ils sont ignorés par Git et signale le travail non sauvegardé.',
            'To clean node_modules, .venv, vendor or Pods, use Git projects: Zembrol checks there that Git ignores them and flags unsaved work.')}
        </div>
      </section>
    );
  } else if (tab === 'ide') {
    content = <IdeInventoryPanel cleanup={cleanup} home={home} />;
  } else if (tab === 'packages') {
    content = (
      <section class="panel">
        <PanelHead
          title={tr('Caches de paquets', 'Package caches')}
          text={tr('Nettoyés par les commandes officielles de chaque outil ; les paquets seront retéléchargés au besoin.',
            'Cleaned with each tool’s official commands; packages are downloaded again when needed.')}
        />
        {statuses === null ? <Waiting>{tr('Mesure des caches…', 'Measuring caches…')}</Waiting> : (
          <div class="folder-list">
            {statuses.map((s) => {
              const size = s.cacheBytes === null ? tr('taille inconnue', 'unknown size') : formatBytes(s.cacheBytes);
              return (
                <div class="folder-row" data-tool={s.id}>
                  <span class="folder-icon"><Icon name="database" /></span>
                  <div class="folder-info">
                    <strong>{s.id}</strong>
                    <small>{s.cachePath} · <code>{s.command}</code></small>
                  </div>
                  <span>{s.cacheBytes === null ? tr('Absent', 'Missing') : formatBytes(s.cacheBytes)}</span>
                  <button
                    type="button" class="secondary small-btn" disabled={!s.available || busy}
                    title={s.available ? undefined : tr(`${s.id} n’est pas installé`, `${s.id} is not installed`)}
                    onClick={() => setPending({
                      kind: 'tool', target: s.id, title: s.command,
                      text: tr(`Lance « ${s.command} ». Le cache (${size}) sera vidé par ${s.id} lui-même.`,
                        `Runs “${s.command}”. The cache (${size}) is emptied by ${s.id} itself.`),
                    })}
                  >{s.available ? tr('Nettoyer', 'Clean') : tr('Non installé', 'Not installed')}</button>
                </div>
              );
            })}
          </div>
        )}
      </section>
    );
  } else if (tab === 'docker') {
    const images = report.images;
    const unused = images.filter((i) => !i.referenced);
    const shown = allImages ? images : unused;
    const available = report.dockerAvailable;
    const text = available === true
      ? tr(`${unused.length} images sans conteneur sur ${images.length}`, `${unused.length} of ${images.length} images without a container`)
      : available === false
        ? tr('Inventaire indisponible : Docker n’est pas installé ou pas lancé. Si vous l’utilisez, démarrez-le puis actualisez.',
          'Inventory unavailable: Docker is not installed or not running. If you use it, start it and refresh.')
        : running ? tr('Analyse en cours…', 'Scanning…') : overview.error || notRun;
    content = (
      <section class="panel">
        <PanelHead
          title={tr('Images Docker', 'Docker images')} text={text}
          right={(
            <label class="toggle">
              <input type="checkbox" checked={allImages} onChange={(e) => setAllImages((e.target as HTMLInputElement).checked)} />
              {tr('Voir toutes les images', 'Show all images')}
            </label>
          )}
        />
        {running && available === undefined ? <Waiting>{tr('Lecture des images Docker…', 'Reading Docker images…')}</Waiting> : null}
        <div class="docker-table">
          <div class="table-head"><span>IMAGE</span><span>{tr('TAILLE AFFICHÉE', 'DISPLAYED SIZE')}</span><span>{tr('RÉFÉRENCE', 'REFERENCE')}</span></div>
          {shown.map((i) => (
            <div class="table-row" data-image={i.id}>
              <span><strong>{i.name}</strong><small>{i.id.slice(7, 19)}</small></span>
              <span>{i.size}</span>
              <span class="docker-actions">
                {i.referenced ? <span class="risk protege">{tr('Conteneur présent', 'Container present')}</span> : (
                  <>
                    <span class="risk attention">{tr('À vérifier', 'Check')}</span>
                    <button
                      type="button" class="icon-btn danger" disabled={busy}
                      title={tr('Supprimer cette image', 'Delete this image')} aria-label={tr('Supprimer cette image', 'Delete this image')}
                      onClick={() => setPending({
                        kind: 'docker', target: i.id, title: `Image ${i.name}`,
                        text: tr(`Supprime l’image « ${i.name} » (${i.size}). Aucun conteneur ne l’utilise ; Docker refusera si une autre image en dépend. Les volumes ne sont jamais touchés.`,
                          `Deletes the image “${i.name}” (${i.size}). No container uses it; Docker refuses if another image depends on it. Volumes are never touched.`),
                      })}
                    ><Icon name="trash" /></button>
                  </>
                )}
              </span>
            </div>
          ))}
          {shown.length === 0 ? <div class="empty">{tr('Aucune image à afficher.', 'No images to show.')}</div> : null}
        </div>
        <div class="info-line bottom">
          {tr('Une image sans conteneur peut être utile à un Dockerfile ou à une CI. Aucun effacement n’est proposé.',
            'An image without a container may still be needed by a Dockerfile or CI. No bulk deletion is offered.')}
        </div>
      </section>
    );
  } else {
    const dbs = report.legacyDbs;
    const cursor = report.folders.find((f) => f.key === 'cursor');
    content = (
      <>
        <section class="panel">
          <PanelHead
            title={tr('Bases marquées « corrupted »', 'Databases marked “corrupted”')}
            text={tr('Anciennes bases identifiées par leur nom exact', 'Old databases identified by their exact name')}
            right={<span class="soft-tag">{dbs ? tr(`${dbs.length} trouvée(s)`, `${dbs.length} found`) : '—'}</span>}
          />
          <div class="folder-list">
            {(dbs ?? []).map((d) => (
              <div class="folder-row" data-db={d.name}>
                <span class="folder-icon"><Icon name="database" /></span>
                <div class="folder-info">
                  <strong>{d.name}</strong>
                  <small>{`${tr('Dernière modification :', 'Last modified:')} ${formatDate(d.modifiedUnix)}`}</small>
                </div>
                <span>{formatBytes(d.bytes)}</span>
                <span class="risk protege">{tr('Conserver / vérifier', 'Keep / check')}</span>
              </div>
            ))}
          </div>
          {dbs && dbs.length === 0 ? (
            <div class="empty"><Icon name="checkCircle" /> {tr('Aucune ancienne base « corrupted » détectée.', 'No old “corrupted” database found.')}</div>
          ) : null}
          {!dbs ? <div class="empty">{running ? tr('Analyse en cours…', 'Scanning…') : overview.error || notRun}</div> : null}
          <div class="info-line bottom">
            {tr('La base active state.vscdb et ses journaux ne sont jamais modifiés.', 'The active state.vscdb database and its journals are never modified.')}
          </div>
        </section>
        <section class="panel small-panel">
          <PanelHead title={tr('Stockage Cursor', 'Cursor storage')} text={tr('Données applicatives complètes', 'Full app data')} />
          <strong class="cursor-storage">{cursor ? (cursor.exists ? overviewSize(cursor.bytes, cursor.partial, running) : tr('Absent', 'Missing')) : '—'}</strong>
        </section>
      </>
    );
  }

  return (
    <>
      <Heading
        eyebrow={tr('OUTILS DÉVELOPPEURS', 'DEVELOPER TOOLS')}
        title={tr('Environnements de développement', 'Development environments')}
        subtitle={tr('Compilations, conteneurs et données d’éditeurs, mesurés sans rien modifier.',
          'Builds, containers and editor data, measured without changing anything.')}
        actions={<OverviewRefreshButton overview={overview} />}
      />
      {busy ? <Alert kind="warning">{tr('Action en cours…', 'Working…')}</Alert> : null}
      {result ? <Alert kind={result.ok ? 'warning' : 'alert'}>{result.text}</Alert> : null}
      <div class="tabs" role="tablist">
        {tabs().map(([id, label]) => (
          <button type="button" role="tab" aria-selected={id === tab} class={id === tab ? 'selected' : undefined} onClick={() => setTab(id)}>
            {label}
          </button>
        ))}
      </div>
      {content}
      {pending ? (
        <Dialog
          title={pending.title}
          onClose={() => setPending(null)}
          actions={(
            <>
              <button type="button" class="secondary" onClick={() => setPending(null)}>{tr('Annuler', 'Cancel')}</button>
              <button type="button" class="danger-btn" onClick={() => void confirm()}>{tr('Confirmer', 'Confirm')}</button>
            </>
          )}
        >
          <p>{pending.text}</p>
          <p class="muted">{tr('Action irréversible, journalisée dans l’historique.', 'Cannot be undone; recorded in the history.')}</p>
        </Dialog>
      ) : null}
    </>
  );
}

const filterChoices = (): [number, string][] => [
  [0, tr('Tous', 'All')], [30, tr('30 j et +', '30+ days')], [90, tr('90 j et +', '90+ days')], [180, tr('180 j et +', '180+ days')],
];

function Segmented<T extends string | number>(props: { label: string; value: T; choices: [T, string][]; onChange: (v: T) => void }) {
  return (
    <div class="segmented" role="radiogroup" aria-label={props.label}>
      {props.choices.map(([v, text]) => (
        <button type="button" role="radio" aria-checked={v === props.value} class={v === props.value ? 'selected' : undefined} onClick={() => props.onChange(v)}>
          {text}
        </button>
      ))}
    </div>
  );
}

function relativeInProject(path: string, project: string): string {
  return tildePath(path, project);
}

export function GitProjectsPanel(props: { git: GitProjects; cleanup: Cleanup; archive: Archive; home: string; goArchive: () => void }) {
  const { git, cleanup, archive, home, goArchive } = props;
  const s = useStore(git.store);
  const c = useStore(cleanup.store);
  const [days, setDays] = useState(90);
  const [ticked, setTicked] = useState<Set<string>>(new Set());
  const [open, setOpen] = useState<string | null>(null);
  const [mode, setMode] = useState<CleanMode>('rebuildable');
  const [version, setVersion] = useState(0);
  const lastReport = useRef(c.report);
  const bump = () => setVersion((v) => v + 1);

  useEffect(() => {
    if (s.projects === null && s.progress === null) void git.start();
  }, []);
  useEffect(() => {
    if (c.report && c.report !== lastReport.current && c.report.done > 0) {
      setTicked(new Set());
      bump();
      void git.start();
    }
    lastReport.current = c.report;
  }, [c.report]);

  const now = nowSeconds();
  const projects = s.projects ?? [];
  const shown = shownProjects(projects, days, now);
  const counted = shown.filter((p) => ticked.has(p.path));
  const plan = cleanPlan(counted, mode);
  const inactive = projects.filter((p) => {
    const age = projectAge(p, now);
    return age === null || age >= 90;
  });
  const allTicked = shown.length > 0 && shown.every((p) => ticked.has(p.path));
  const someTicked = shown.some((p) => ticked.has(p.path));

  const toggle = (path: string) => {
    const next = new Set(ticked);
    if (next.has(path)) next.delete(path);
    else next.add(path);
    setTicked(next);
    bump();
  };
  const addFolder = async () => {
    const chosen = await framework.pickFolder(tr('Dossier contenant des projets', 'Folder containing projects')).catch(() => null);
    if (chosen) void git.addFolder(chosen);
  };
  const archiveLeftOut = () => {
    archive.add(plan.leftOut);
    goArchive();
  };

  return (
    <>
      <section class="panel">
        <PanelHead
          title={tr('Projets Git', 'Git projects')}
          text={tr('Classés par date du dernier commit. Zembrol signale tout ce qui n’existe que sur cet ordinateur avant de proposer un nettoyage.',
            'Sorted by last commit date. Zembrol flags everything that only exists on this computer before offering a cleanup.')}
          right={(
            <div class="button-row tight">
              <button type="button" class="secondary" disabled={s.progress !== null} onClick={() => void addFolder()}>
                <Icon name="folderPlus" /> {tr('Ajouter un dossier…', 'Add a folder…')}
              </button>
              {s.progress !== null
                ? <button type="button" class="secondary" onClick={git.cancel}><Icon name="x" /> {tr('Arrêter', 'Stop')}</button>
                : <button type="button" class="secondary" onClick={() => void git.start()}><Icon name="rotate" /> {tr('Actualiser', 'Refresh')}</button>}
            </div>
          )}
        />
        {s.error ? <Alert>{s.error}</Alert> : null}
        {!s.gitAvailable ? (
          <Alert kind="warning">
            {tr('Git est introuvable sur cet ordinateur. Installez-le (sous macOS : ', 'Git was not found on this computer. Install it (on macOS: ')}
            <code>xcode-select --install</code>
            {tr('), puis actualisez.', '), then refresh.')}
          </Alert>
        ) : null}
        {s.progress ? (
          <Progress
            value={s.progress.total > 0 ? Math.round((100 * s.progress.done) / s.progress.total) : null}
            label={<>
              {tr('Analyse des dépôts', 'Scanning repositories')}{' · '}
              <strong>{`${formatNumber(s.progress.done)} / ${s.progress.total > 0 ? formatNumber(s.progress.total) : '…'}`}</strong>
              {s.progress.current ? ` · ${tildePath(s.progress.current, home)}` : ''}
            </>}
          />
        ) : null}
        {projects.length > 0 ? (
          <div class="stat-grid">
            <Figures items={[
              [tr('Projets', 'Projects'), formatNumber(projects.length)],
              [tr('Inactifs depuis 90 j', 'Inactive for 90 days'), formatNumber(inactive.length)],
              [tr('Recréable (inactifs)', 'Recreatable (inactive)'), formatBytes(inactive.reduce((t, p) => t + p.rebuildableBytes, 0))],
              [tr('Entièrement synchronisés', 'Fully synced'), formatNumber(projects.filter((p) => p.synced).length)],
            ]} />
          </div>
        ) : null}
      </section>
      {s.projects !== null ? (
        <section class="panel">
          <PanelHead
            title={tr(`${formatNumber(shown.length)} projet(s)`, `${formatNumber(shown.length)} project(s)`) +
              (days ? tr(` sans commit depuis ${days} jours`, ` with no commit for ${days} days`) : '')}
            text={tr('Les dossiers recréables (node_modules, target, .venv, build…) ne sont retenus que s’ils sont ignorés par Git : jamais vos sources.',
              'Recreatable folders (node_modules, target, .venv, build…) are only included if Git ignores them: never your sources.')}
            right={<Segmented label={tr('Inactivité', 'Inactivity')} value={days} choices={filterChoices()} onChange={(d) => { setDays(d); bump(); }} />}
          />
          {shown.length === 0 ? (
            <div class="empty">
              {projects.length > 0 ? tr('Aucun projet aussi ancien.', 'No project that old.')
                : tr('Aucun dépôt Git trouvé dans vos dossiers de projets. Ajoutez le dossier où vous les rangez.',
                  'No Git repository found in your project folders. Add the folder where you keep them.')}
            </div>
          ) : (
            <div class="file-table git-list">
              <div class="file-row head">
                <input
                  type="checkbox" aria-label={tr('Tout cocher', 'Select all')} checked={allTicked}
                  ref={(el) => { if (el) el.indeterminate = someTicked && !allTicked; }}
                  onChange={() => { setTicked(allTicked ? new Set() : new Set(shown.map((p) => p.path))); bump(); }}
                />
                <span>{tr('Projet', 'Project')}</span>
                <span>{tr('Dernier commit', 'Last commit')}</span>
                <span>{tr('État', 'Status')}</span>
                <span class="right">{tr('Recréable', 'Recreatable')}</span>
                <span class="right">{tr('Taille', 'Size')}</span>
                <span />
              </div>
              {shown.map((p) => <GitRow p={p} home={home} ticked={ticked.has(p.path)} open={open === p.path} now={now}
                onTick={() => toggle(p.path)} onOpen={() => setOpen(open === p.path ? null : p.path)} />)}
            </div>
          )}
        </section>
      ) : null}
      {counted.length > 0 ? (
        <section class="panel">
          <PanelHead
            title={tr(`Nettoyer ${formatNumber(counted.length)} projet(s)`, `Clean up ${formatNumber(counted.length)} project(s)`)}
            text={`${formatBytes(plan.bytes)} · ${tr('placés dans la Corbeille, restaurables', `moved to ${platform.theTrash}, restorable`)}`}
            right={<Segmented label={tr('Ce qui est nettoyé', 'What gets cleaned')} value={mode}
              choices={[['rebuildable', tr('Dépendances et compilations', 'Dependencies and builds')], ['whole', tr('Projets entiers (synchronisés)', 'Whole projects (synced)')]]}
              onChange={(m) => { setMode(m); bump(); }} />}
          />
          <p class="muted small git-mode-note">
            {mode === 'rebuildable'
              ? tr('Sans risque : ces dossiers se recréent avec npm install, cargo build, pip install… Vos sources et l’historique Git restent en place.',
                'No risk: these folders are recreated by npm install, cargo build, pip install… Your sources and Git history stay in place.')
              : tr('Uniquement les projets dont tout le travail est sur un dépôt distant : vous pourrez les récupérer par un clone.',
                'Only projects whose work is all on a remote: you can get them back with a clone.')}
          </p>
          {mode === 'whole' && plan.leftOut.length > 0 ? (
            <Alert kind="warning">
              {tr(`${formatNumber(plan.leftOut.length)} projet(s) écarté(s) : leur travail n’existe que sur cet ordinateur. Archivez-les d’abord vers pCloud, Google Drive ou un disque externe.`,
                `${formatNumber(plan.leftOut.length)} project(s) left out: their work only exists on this computer. Archive them first to pCloud, Google Drive or an external drive.`)}
              {' '}
              <button type="button" class="text-btn" onClick={archiveLeftOut}>{tr('Archiver ces projets', 'Archive these projects')}</button>
            </Alert>
          ) : null}
          {plan.items.length > 0 ? (
            <CleanupPanel
              items={plan.items} version={version} cleanup={cleanup} home={home}
              hint={tr('La simulation revérifie chaque dossier ; un projet modifié depuis l’analyse est refusé.',
                'The dry run checks every folder again; a project changed since the scan is refused.')}
            />
          ) : <p class="muted">{tr('Rien à nettoyer avec ce choix.', 'Nothing to clean with this choice.')}</p>}
        </section>
      ) : null}
    </>
  );
}

function GitRow(props: { p: GitProject; home: string; ticked: boolean; open: boolean; now: number; onTick: () => void; onOpen: () => void }) {
  const { p, home } = props;
  const detail = (
    <div class="git-detail">
      {p.warnings.length > 0 ? (
        <ul>{p.warnings.map((w) => <li><Icon name="warning" /> {w}</li>)}</ul>
      ) : (
        <p class="green"><Icon name="checkCircle" /> {tr('Tout est commité et poussé : le projet est récupérable par un simple clone.',
          'Everything is committed and pushed: a simple clone gets the project back.')}</p>
      )}
      <p class="muted small">
        {p.rebuildable.length > 0
          ? `${tr('Recréable :', 'Recreatable:')} ${p.rebuildable.map((r: Entry) => `${relativeInProject(r.path, p.path)} (${formatBytes(r.allocated)})`).join(' · ')}`
          : tr('Aucun dossier recréable ignoré par Git.', 'No recreatable folder ignored by Git.')}
      </p>
    </div>
  );
  return (
    <>
      <div class={props.ticked ? 'file-row checked' : 'file-row'} data-path={p.path}>
        <input type="checkbox" aria-label={tr(`Cocher ${p.name}`, `Select ${p.name}`)} checked={props.ticked} onChange={props.onTick} />
        <span class="file-name stacked">
          <strong title={p.path}>{p.name}</strong>
          <small>{tildePath(p.path, home)}{p.branch && p.branch !== 'HEAD' ? ` · ⎇ ${p.branch}` : ''}</small>
        </span>
        <span class="muted small">{lastCommitText(projectAge(p, props.now))}</span>
        <span>
          {p.synced
            ? <span class="risk protege" title={tr('Tout est sur un dépôt distant', 'Everything is on a remote')}><Icon name="checkCircle" /> {tr('Synchronisé', 'Synced')}</span>
            : <span class="risk attention" title={p.warnings.join('\n')}><Icon name="warning" /> {tr('Travail local', 'Local work')}</span>}
        </span>
        <span class="right"><strong>{p.rebuildableBytes ? formatBytes(p.rebuildableBytes) : '—'}</strong></span>
        <span class="right muted">{formatBytes(p.allocated)}</span>
        <button type="button" class="icon-btn" title={tr('Détails', 'Details')} aria-label={tr('Détails', 'Details')} aria-expanded={props.open} onClick={props.onOpen}>
          <Icon name="chevron" />
        </button>
      </div>
      {props.open ? detail : null}
    </>
  );
}

const kindLabels = (): Record<string, string> => ({
  cache: 'Cache', settings: tr('Réglages', 'Settings'), logs: tr('Journaux', 'Logs'), cachedData: tr('Données en cache', 'Cached data'),
  extension: 'Extension', vsix: tr('Paquets d’extensions', 'Extension packages'),
});
const statusBadge = (status: string): [string, string] => {
  if (status === 'current') return [tr('Installée', 'Installed'), 'protege'];
  if (status === 'old') return [tr('Ancienne', 'Old'), 'cache'];
  return [tr('Désinstallé', 'Uninstalled'), 'attention'];
};
const sum = (items: readonly IdeItem[]) => items.reduce((t, i) => t + (i.allocated ?? 0), 0);

export function IdeInventoryPanel(props: { cleanup: Cleanup; home: string }) {
  const { cleanup, home } = props;
  const c = useStore(cleanup.store);
  const [products, setProducts] = useState<IdeProduct[] | null>(null);
  const [ticked, setTicked] = useState<Set<string>>(new Set());
  const [expanded, setExpanded] = useState<string | null>(null);
  const [dialog, setDialog] = useState<DialogItem[] | null>(null);
  const lastReport = useRef(c.report);

  const load = () => {
    if (!inNativeWindow()) return;
    setProducts(null);
    api.ideInventory().then(
      (list) => {
        setProducts(list);
        setTicked(ideTicks(list));
      },
      () => setProducts([]),
    );
  };
  useEffect(load, []);
  useEffect(() => {
    if (c.report && c.report !== lastReport.current) load();
    lastReport.current = c.report;
  }, [c.report]);

  if (products === null) {
    return <section class="panel"><Waiting>{tr('Inventaire des éditeurs et mesure des versions…', 'Listing editors and measuring versions…')}</Waiting></section>;
  }
  if (products.length === 0) {
    return <section class="panel"><EmptyState>{tr('Aucun éditeur JetBrains ou VS Code trouvé.', 'No JetBrains or VS Code editor found.')}</EmptyState></section>;
  }
  const labels = kindLabels();
  const toggle = (path: string) => {
    const next = new Set(ticked);
    if (next.has(path)) next.delete(path);
    else next.add(path);
    setTicked(next);
  };
  return (
    <>
      {products.map((p) => {
        const chosen = p.items.filter((i) => ticked.has(i.path));
        const isOpen = expanded === p.name;
        return (
          <section class="panel category" data-product={p.name}>
            <div class="category-head">
              <button type="button" class="category-title" aria-expanded={isOpen} onClick={() => setExpanded(isOpen ? null : p.name)}>
                <Icon name="chevron" /> <Icon name="code" /> <strong>{p.name}</strong>
                <small>
                  {p.installedVersion !== null ? tr(`Version installée : ${p.installedVersion}`, `Installed version: ${p.installedVersion}`) : tr('Non installé', 'Not installed')}
                  {' · '}{tr(`${formatNumber(p.items.length)} élément(s)`, `${formatNumber(p.items.length)} item(s)`)}
                </small>
              </button>
              <div class="category-stats">
                <strong>{formatBytes(sum(chosen))}</strong>
                <small>{tr('cochés sur', 'selected of')} {formatBytes(sum(p.items))}</small>
              </div>
              <button
                type="button" class="secondary small-btn" disabled={chosen.length === 0}
                onClick={() => setDialog(chosen.map((i) => ({ path: i.path, fingerprint: i.fingerprint, name: i.name })))}
              >
                <Icon name="trash" /> {tr('Supprimer…', 'Delete…')}
              </button>
            </div>
            {isOpen ? (
              <div class="file-table ide-items">
                {p.items.map((i) => {
                  const locked = i.status === 'current' || i.risk?.level === 'protege';
                  const [badge, style] = statusBadge(i.status);
                  return (
                    <div class={ticked.has(i.path) ? 'file-row checked' : 'file-row'}>
                      <input
                        type="checkbox" aria-label={tr(`Cocher ${i.path}`, `Select ${i.path}`)}
                        checked={ticked.has(i.path)} disabled={locked} onChange={() => toggle(i.path)}
                      />
                      <span class="file-name stacked">
                        <strong>{`${labels[i.itemKind] ?? i.itemKind} ${i.version}`}</strong>
                        <small title={i.path}>{`${tildePath(i.path, home)} · ${i.note}`}</small>
                      </span>
                      <span class={`risk ${style}`}>{badge}</span>
                      <span class="right">{formatBytes(i.allocated)}</span>
                      <RiskBadge risk={i.risk} />
                    </div>
                  );
                })}
              </div>
            ) : null}
          </section>
        );
      })}
      {dialog ? <CleanupDialog items={dialog} initialAction="trash" cleanup={cleanup} home={home} onClose={() => setDialog(null)} /> : null}
    </>
  );
}
