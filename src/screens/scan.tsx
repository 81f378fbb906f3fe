// The Measure tab: start a scan of a known location or of a chosen folder, follow it, and present the result.
import { useEffect, useState } from 'preact/hooks';
import { api, type Entry, type Location } from '../api';
import { errorText, inNativeWindow } from '../bridge';
import { Alert, DonutChart, EmptyState, Heading, Progress, SizeBar } from '../components';
import { locale, tr } from '../env';
import { formatBytes, formatDateTime, formatNumber } from '../format';
import { pickFolder } from '../framework';
import { Icon } from './explorerIcons';
import { parentPath, tildePath } from '../paths';
import { useStore } from '../store';
import type { TreeScan } from '../stores/treeScan';

const kindIcon: Record<string, string> = {
  personal: 'folder', library: 'library', projects: 'code', cloud: 'cloud', home: 'home', disk: 'hardDrive', volume: 'usb',
};

/** The largest measured entries of a listing, for the bar rows. */
export function heaviest(entries: Entry[], n = 10): Entry[] {
  return entries.filter((e) => (e.allocated ?? 0) > 0).sort((a, b) => (b.allocated ?? 0) - (a.allocated ?? 0)).slice(0, n);
}

export function ScanView({ tree, home, explore }: { tree: TreeScan; home: string; explore: (path: string, focus?: string) => void }) {
  const s = useStore(tree.store);
  const scanning = s.root !== null;
  const [locations, setLocations] = useState<Location[]>([]);
  const [locError, setLocError] = useState('');
  const [top, setTop] = useState<Entry[]>([]);

  useEffect(() => {
    if (!inNativeWindow()) return;
    api.listLocations().then(
      (l) => setLocations(Array.isArray(l) ? l : []),
      (e) => setLocError(errorText(e)),
    );
  }, []);

  const root = s.summary?.root;
  useEffect(() => {
    let live = true;
    if (!root || !inNativeWindow()) {
      setTop([]);
      return;
    }
    api.listDirectory(root).then(
      (l) => live && setTop(heaviest(l.entries ?? [])),
      () => live && setTop([]),
    );
    return () => void (live = false);
  }, [root, s.version, s.summary]);

  const choose = async () => {
    try {
      const path = await pickFolder(tr('Choisir un dossier à analyser', 'Choose a folder to scan'));
      if (path) await tree.start(path);
    } catch (e) {
      tree.store.dispatch({ type: 'browser-only', error: errorText(e) });
    }
  };

  const sum = s.summary;
  const seconds = sum ? (sum.durationMs / 1000).toLocaleString(locale(), { maximumFractionDigits: 1 }) : '';
  const max = top[0]?.allocated ?? 0;
  return (
    <>
      <Heading
        title={tr('Analyse du stockage', 'Storage scan')}
        subtitle={tr(
          'Mesurez précisément un dossier, un disque ou un volume externe, sans rien modifier.',
          'Measure a folder, a disk or an external volume precisely, without changing anything.',
        )}
        actions={
          <button type="button" class="primary" disabled={scanning} onClick={() => void choose()}>
            <Icon name="folderOpen" /> {tr('Choisir un dossier…', 'Choose a folder…')}
          </button>
        }
      />
      {locError ? <Alert>{locError}</Alert> : null}
      {s.error ? <Alert>{s.error}</Alert> : null}
      {scanning && s.progress ? (
        <Progress
          value={null}
          cancelLabel={tr('Arrêter l’analyse', 'Stop the scan')}
          onCancel={tree.cancel}
          label={
            <>
              <span>
                {tr('Analyse de', 'Scanning')} <strong>{tildePath(s.root ?? '', home)}</strong>
                {' · '}{formatNumber(s.progress.files)} {tr('fichiers', 'files')}
                {' · '}{formatBytes(s.progress.allocated)}
              </span>
              <small class="progress-current">{tildePath(s.progress.current, home)}</small>
            </>
          }
        />
      ) : null}
      {scanning && s.stalled ? (
        <Alert kind="warning">
          {tr(
            'L’analyse ne progresse plus depuis quelques secondes. Le système attend peut-être votre réponse à une demande d’accès, ou un disque lent répond mal : vérifiez les fenêtres ouvertes, éventuellement derrière Zembrol.',
            'The scan has not progressed for a few seconds. The system may be waiting for you to answer an access request, or a slow disk is struggling: check open windows, possibly behind Zembrol.',
          )}
        </Alert>
      ) : null}

      <section class="panel">
        <h2>{tr('Emplacements', 'Locations')}</h2>
        <p class="muted">{tr('Seuls les dossiers auxquels vous avez accès sont analysés.', 'Only folders you can access are scanned.')}</p>
        <div class="location-grid">
          {locations.map((l) => (
            <button
              type="button"
              class="location-tile"
              title={l.path}
              disabled={!l.exists || scanning}
              data-key={l.key}
              onClick={() => void tree.start(l.path)}
            >
              <Icon name={kindIcon[l.kind] ?? 'folder'} size={20} />
              <span class="location-text">
                <strong>{l.name}</strong>
                <small>{l.exists ? tildePath(l.path, home) : tr('Absent', 'Missing')}</small>
                {l.disk ? (
                  <small>
                    {tr(`${formatBytes(l.disk.availableBytes)} libres sur ${formatBytes(l.disk.totalBytes)}`,
                      `${formatBytes(l.disk.availableBytes)} free of ${formatBytes(l.disk.totalBytes)}`)}
                  </small>
                ) : null}
              </span>
            </button>
          ))}
        </div>
      </section>

      {sum ? (
        <>
          <section class="panel scan-result">
            <div class="panel-head">
              <div>
                <h2>{tr('Résultat', 'Result')}{' · '}{tildePath(sum.root, home)}</h2>
                <p class="muted">
                  {tr(
                    `Analysé le ${formatDateTime(sum.finishedUnix)} : ${formatNumber(sum.stats.files + sum.stats.dirs)} fichiers et dossiers en ${seconds} s`,
                    `Scanned on ${formatDateTime(sum.finishedUnix)}: ${formatNumber(sum.stats.files + sum.stats.dirs)} files and folders in ${seconds} s`,
                  )}
                </p>
              </div>
              <button type="button" class="secondary" onClick={() => explore(sum.root)}>
                <Icon name="folderSearch" /> {tr('Explorer', 'Explore')}
              </button>
            </div>
            <div class="figures">
              <Figure label={tr('Espace occupé', 'Space used')} value={formatBytes(sum.stats.allocated)} />
              <Figure label={tr('Taille logique', 'Logical size')} value={formatBytes(sum.stats.logical)} />
              <Figure label={tr('Fichiers', 'Files')} value={formatNumber(sum.stats.files)} />
              <Figure label={tr('Dossiers', 'Folders')} value={formatNumber(sum.stats.dirs)} />
            </div>
            {sum.stats.denied ? (
              <Alert kind="warning">
                {tr(
                  `${formatNumber(sum.stats.denied)} élément(s) inaccessible(s) : le système en a refusé la lecture. Les tailles affichées sont donc des minimums.`,
                  `${formatNumber(sum.stats.denied)} inaccessible item(s): the system refused to read them. Sizes shown are therefore minimums.`,
                )}
              </Alert>
            ) : null}
            {sum.stats.cloudOnly ? (
              <p class="info-line">
                <Icon name="cloud" />
                {tr(
                  `${formatNumber(sum.stats.cloudOnly)} fichier(s) présents uniquement dans le cloud : ils n’occupent pas d’espace sur cet ordinateur et n’ont pas été téléchargés.`,
                  `${formatNumber(sum.stats.cloudOnly)} file(s) only in the cloud: they take no space on this computer and were not downloaded.`,
                )}
              </p>
            ) : null}
            <p class="info-line">
              <Icon name="hardDrive" /> {tr('Les liens physiques sont comptés une fois.', 'Hard links are counted once.')}
            </p>
          </section>
          <div class="two-col">
            <section class="panel">
              <h2>{tr('Dossiers les plus lourds', 'Heaviest folders')}</h2>
              <p class="muted">{tr('Premier niveau de l’emplacement analysé', 'Top level of the scanned location')}</p>
              {top.length === 0 ? (
                <p class="muted">{tr('Aucun sous-dossier mesuré.', 'No subfolders measured.')}</p>
              ) : (
                <div class="bar-list">
                  {top.map((e) => (
                    <button
                      type="button"
                      class="bar-row"
                      title={e.path}
                      onClick={() => (e.kind === 'dir' ? explore(e.path) : explore(parentPath(e.path), e.path))}
                    >
                      <span class="bar-name">{e.name}</span>
                      <SizeBar value={e.allocated} max={max} />
                      <span class="bar-size">{formatBytes(e.allocated)}</span>
                    </button>
                  ))}
                </div>
              )}
            </section>
            <section class="panel">
              <h2>{tr('Répartition par type', 'Breakdown by type')}</h2>
              <p class="muted">{tr('Espace occupé par extension de fichier', 'Space used by file extension')}</p>
              <DonutChart
                items={(sum.extensions ?? []).map((x) => ({
                  label: x.extension ? `.${x.extension}` : tr('Sans extension', 'No extension'),
                  value: x.allocated,
                }))}
              />
            </section>
          </div>
        </>
      ) : !scanning ? (
        <EmptyState icon={<Icon name="folderSearch" size={28} />}>
          {tr('Choisissez un emplacement pour lancer une analyse détaillée.', 'Choose a location to start a detailed scan.')}
        </EmptyState>
      ) : null}
    </>
  );
}

export function Figure({ label, value, title }: { label: string; value: string; title?: string }) {
  return (
    <div class="figure" title={title}>
      <small>{label}</small>
      <strong>{value}</strong>
    </div>
  );
}
