// The Cloud tab: the synced folders, their local copies filtered by service and age, and the freeing of the ticked
// ones back to online-only. Nothing is deleted.
import { useEffect, useRef, useState } from 'preact/hooks';
import { api, type LocalFile } from '../api';
import { Alert, EmptyState, Heading, Progress } from '../components';
import { platform, plural, tr } from '../env';
import { formatBytes, formatDate, formatNumber } from '../format';
import { baseName, tildePath } from '../paths';
import { useStore } from '../store';
import { freeButtonText, shownFiles, type CloudReport, type CloudSpace } from '../stores/cloudSpace';
import { Figures } from './cleanup';
import { Icon } from './explorerIcons';

const dayChoices = () => [
  { days: 0, label: tr('Tous', 'All') },
  { days: 30, label: tr('30 j et +', '30+ days') },
  { days: 90, label: tr('90 j et +', '90+ days') },
  { days: 180, label: tr('180 j et +', '180+ days') },
];

export function CloudSpaceView(props: { cloud: CloudSpace; home: string; onFreed: () => void }) {
  const { cloud, home } = props;
  const c = useStore(cloud.store);
  const [days, setDays] = useState(30);
  const [service, setService] = useState(-1);
  const [ticked, setTicked] = useState<Set<string>>(new Set());
  const lastReport = useRef<CloudReport | null>(c.report);

  useEffect(() => {
    if (!c.scan && !c.progress) void cloud.start();
  }, []);
  useEffect(() => {
    if (c.report && c.report !== lastReport.current) {
      setTicked(new Set());
      props.onFreed();
    }
    lastReport.current = c.report;
  }, [c.report]);

  const scanning = c.progress !== null;
  const freeing = c.freeing !== null;
  const scan = c.scan;
  const shown = scan ? shownFiles(scan.files, service, days, Math.floor(Date.now() / 1000)) : [];
  const tickedShown = shown.filter((f) => ticked.has(f.path));
  const tickedBytes = tickedShown.reduce((s, f) => s + f.allocated, 0);
  const allTicked = shown.length > 0 && tickedShown.length === shown.length;

  const setFilter = (apply: () => void) => {
    apply();
    setTicked(new Set());
  };
  const toggle = (f: LocalFile) => {
    const next = new Set(ticked);
    if (next.has(f.path)) next.delete(f.path);
    else next.add(f.path);
    setTicked(next);
  };

  return (
    <>
      <Heading
        eyebrow={tr('ESPACE CLOUD', 'CLOUD SPACE')}
        title={tr('Libérer sans supprimer', 'Free up space without deleting')}
        subtitle={tr(
          'Les fichiers déjà enregistrés dans iCloud Drive, Google Drive, OneDrive ou Dropbox peuvent ne rester qu’en ligne : ils restent visibles à leur place et se retéléchargent dès que vous les ouvrez.',
          'Files already stored in iCloud Drive, Google Drive, OneDrive or Dropbox can stay online only: they remain visible in place and download again as soon as you open them.',
        )}
        actions={scanning ? null : (
          <button type="button" class="refresh" disabled={freeing} onClick={() => void cloud.start()}>
            <Icon name="rotate" /> {tr('Actualiser', 'Refresh')}
          </button>
        )}
      />
      {c.error ? <Alert>{c.error}</Alert> : null}
      {c.progress ? (
        <div class="panel">
          <Progress
            onCancel={cloud.cancel}
            cancelLabel={tr('Arrêter', 'Stop')}
            label={
              <span>
                {tr('Recherche des copies locales', 'Looking for local copies')}{' · '}
                <strong>{formatNumber(c.progress.files)} {plural(c.progress.files, 'fichier', 'fichiers', 'file', 'files')}</strong>
                {c.progress.current ? ` · ${tildePath(c.progress.current, home)}` : ''}
              </span>
            }
          />
        </div>
      ) : null}
      {scan && !scan.supported ? (
        <Alert kind="warning">
          {tr(
            'Sous Linux, aucun service de synchronisation ne propose de fichiers « en ligne uniquement » de façon standard : cette fonction est disponible sous macOS et Windows.',
            'On Linux, no sync service offers “online-only” files in a standard way: this feature is available on macOS and Windows.',
          )}
        </Alert>
      ) : null}
      {scan && scan.supported ? (
        <>
          <div class="panel">
            <div class="panel-head">
              <div>
                <h2>{tr('Services synchronisés', 'Synced services')}</h2>
                <p>{tr(
                  `${formatBytes(scan.stats.reduce((s, x) => s + x.localBytes, 0))} de fichiers cloud occupent ce disque.`,
                  `${formatBytes(scan.stats.reduce((s, x) => s + x.localBytes, 0))} of cloud files take up space on this disk.`,
                )}</p>
              </div>
            </div>
            {scan.providers.length === 0 ? (
              <EmptyState icon={<Icon name="cloud" size={28} />}>
                {platform.os === 'windows'
                  ? tr(
                    'Aucun dossier OneDrive, iCloud Drive ou Dropbox trouvé. Google Drive pour ordinateur utilise son propre lecteur (G:), qui gère déjà seul son cache.',
                    'No OneDrive, iCloud Drive or Dropbox folder found. Google Drive for desktop uses its own drive (G:), which manages its cache by itself.',
                  )
                  : tr(
                    'Aucun dossier iCloud Drive ni service de ~/Library/CloudStorage (Google Drive, OneDrive, Dropbox…) trouvé.',
                    'No iCloud Drive folder or ~/Library/CloudStorage service (Google Drive, OneDrive, Dropbox…) found.',
                  )}
              </EmptyState>
            ) : (
              <div class="dest-grid">
                {scan.providers.map((p, i) => {
                  const st = scan.stats[i] ?? { localBytes: 0, localFiles: 0, onlineFiles: 0 };
                  return (
                    <button
                      type="button"
                      class={service === i ? 'dest-card selected' : 'dest-card'}
                      aria-pressed={service === i}
                      onClick={() => setFilter(() => setService(service === i ? -1 : i))}
                    >
                      <span class="folder-icon"><Icon name="cloud" /></span>
                      <strong title={p.name}>{p.name}</strong>
                      <span class="muted small">
                        {tr(`${formatBytes(st.localBytes)} sur ce disque`, `${formatBytes(st.localBytes)} on this disk`)}
                        {' · '}{formatNumber(st.localFiles)} {plural(st.localFiles, 'fichier', 'fichiers', 'file', 'files')}
                      </span>
                      <span class="muted small">
                        {formatNumber(st.onlineFiles)} {tr('déjà en ligne uniquement', 'already online-only')}
                      </span>
                    </button>
                  );
                })}
              </div>
            )}
          </div>
          {scan.providers.length > 0 ? (
            <div class="panel">
              <div class="panel-head">
                <div>
                  <h2>{tr(
                    `${formatNumber(shown.length)} fichier(s) présents sur le disque`,
                    `${formatNumber(shown.length)} file(s) stored on this disk`,
                  )}</h2>
                  <p>
                    {tr('Classés par taille. Seuls les fichiers de plus de 256 Kio sont proposés.', 'Sorted by size. Only files over 256 KiB are listed.')}
                    {scan.truncated ? tr(' Liste limitée aux 5 000 plus gros.', ' List limited to the 5,000 largest.') : ''}
                  </p>
                </div>
                <div class="segmented" role="radiogroup" aria-label={tr('Non utilisés depuis', 'Unused for')}>
                  {dayChoices().map((d) => (
                    <button
                      type="button" role="radio" aria-checked={days === d.days}
                      class={days === d.days ? 'selected' : ''}
                      onClick={() => setFilter(() => setDays(d.days))}
                    >
                      {d.label}
                    </button>
                  ))}
                </div>
              </div>
              {shown.length === 0 ? (
                <EmptyState icon={<Icon name="cloud" size={28} />}>
                  {scan.files.length > 0
                    ? tr('Aucun fichier inutilisé depuis aussi longtemps.', 'No file unused for that long.')
                    : tr('Tout est déjà en ligne uniquement : rien à libérer.', 'Everything is already online-only: nothing to free.')}
                </EmptyState>
              ) : (
                <div class="file-table cloud-list">
                  <div class="file-row file-head">
                    <input
                      type="checkbox"
                      aria-label={tr('Tout cocher', 'Select all')}
                      checked={allTicked}
                      ref={(el) => { if (el) el.indeterminate = tickedShown.length > 0 && !allTicked; }}
                      disabled={freeing}
                      onChange={() => setTicked(allTicked ? new Set() : new Set(shown.map((f) => f.path)))}
                    />
                    <span>{tr('Fichier', 'File')}</span>
                    <span>Service</span>
                    <span>{tr('Dernière utilisation', 'Last used')}</span>
                    <span class="right">{tr('Taille', 'Size')}</span>
                    <span />
                  </div>
                  {shown.map((f) => (
                    <div class={ticked.has(f.path) ? 'file-row checked' : 'file-row'}>
                      <input
                        type="checkbox"
                        aria-label={tr(`Cocher ${f.name}`, `Select ${f.name}`)}
                        checked={ticked.has(f.path)}
                        disabled={freeing}
                        onChange={() => toggle(f)}
                      />
                      <span class="file-name stacked" title={f.path}>
                        <strong>{f.name}</strong>
                        <small class="ellipsis">{tildePath(f.path, home)}</small>
                      </span>
                      <span class="muted small ellipsis">{scan.providers[f.provider]?.name ?? ''}</span>
                      <span class="muted small">{f.lastUsedUnix ? formatDate(f.lastUsedUnix) : '—'}</span>
                      <span class="right">{formatBytes(f.allocated)}</span>
                      <button
                        type="button" class="icon-btn" title={platform.reveal} aria-label={platform.reveal}
                        onClick={() => api.revealInFileManager(f.path).catch(() => {})}
                      >
                        <Icon name="folderOpen" />
                      </button>
                    </div>
                  ))}
                </div>
              )}
            </div>
          ) : null}
        </>
      ) : null}
      {tickedShown.length > 0 || freeing || c.report ? (
        <div class="panel">
          <h2>{tr('Libérer la copie locale', 'Free the local copy')}</h2>
          <p>{tr(
            'Rien n’est supprimé : chaque fichier reste dans le cloud et sur vos autres appareils. Un fichier pas encore envoyé, modifié depuis l’analyse ou ouvert est écarté.',
            'Nothing is deleted: each file stays in the cloud and on your other devices. A file not uploaded yet, changed since the scan, or open is skipped.',
          )}</p>
          <div class="info-line">
            <Icon name="cloud" />
            <span>{tr('Pour l’ouvrir plus tard sans connexion, il faudra le retélécharger.', 'To open it later while offline, you will need to download it again.')}</span>
          </div>
          {c.freeing ? (
            <Progress
              value={c.freeing.total ? Math.round((100 * c.freeing.results.length) / c.freeing.total) : 0}
              onCancel={cloud.cancel}
              cancelLabel={tr('Arrêter', 'Stop')}
              label={
                <span>
                  {tr('Libération', 'Freeing')}{' · '}
                  <strong>{`${c.freeing.results.length} / ${c.freeing.total}`}</strong>
                  {c.freeing.results.length > 0 ? ` · ${baseName(c.freeing.results[c.freeing.results.length - 1].path)}` : ''}
                </span>
              }
            />
          ) : tickedShown.length > 0 ? (
            <div class="button-row">
              <button
                type="button" class="primary"
                onClick={() => void cloud.free(tickedShown.map((f) => ({ path: f.path, fingerprint: f.fingerprint })))}
              >
                {freeButtonText(tickedBytes, tickedShown.length)}
              </button>
            </div>
          ) : null}
          {c.report ? <FreeReportView report={c.report} home={home} onClose={cloud.clearReport} /> : null}
        </div>
      ) : null}
    </>
  );
}

function FreeReportView({ report: r, home, onClose }: { report: CloudReport; home: string; onClose: () => void }) {
  const rest = r.report.items.filter((i) => i.outcome !== 'freed');
  const skipped = r.report.items.length - r.report.freed - r.report.requested;
  const size = (v: number | null) => (v === null || v === undefined ? '—' : formatBytes(v));
  return (
    <>
      <Figures
        items={[
          [tr('Libérés', 'Freed'), formatNumber(r.report.freed)],
          [tr('Espace libéré', 'Space freed'), formatBytes(r.report.freedBytes)],
          [tr('Espace libre avant → après', 'Free space before → after'), `${size(r.freeBefore)} → ${size(r.freeAfter)}`],
          [tr('Demandés · écartés', 'Requested · skipped'), `${formatNumber(r.report.requested)} · ${formatNumber(skipped)}`],
        ]}
      />
      {rest.length > 0 ? (
        <ul class="result-list">
          {rest.map((i) => (
            <li class={i.outcome === 'requested' ? 'result-row' : 'result-row refused'}>
              <Icon name={i.outcome === 'requested' ? 'checkCircle' : 'x'} class={i.outcome === 'requested' ? 'green' : 'red'} />
              <div class="result-path">
                <strong title={i.path}>{baseName(i.path)}</strong>
                <small class="muted">{tildePath(i.path, home)}</small>
                <div class="muted">{i.message}</div>
              </div>
              {i.outcome === 'requested' ? <span class="right">{formatBytes(i.allocated)}</span> : null}
            </li>
          ))}
        </ul>
      ) : null}
      <button type="button" class="text-button" onClick={onClose}>{tr('Fermer le rapport', 'Close the report')}</button>
    </>
  );
}
