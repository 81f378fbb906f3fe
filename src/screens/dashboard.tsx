// The first screen: the system volume's space, what the watch found, the last detailed scan, the Trash, the
// used-space trend and the safeguards.
import { useEffect, useLayoutEffect, useRef, useState } from 'preact/hooks';
import { api } from '../api';
import { Alert, Heading, Progress } from '../components';
import { isDevProfile, locale, platform, tr } from '../env';
import { formatBytes, formatDateTime, formatGib, formatNumber } from '../format';
import { Icon } from '../icons';
import { useStore } from '../store';
import type { Cleanup } from '../stores/cleanup';
import { overviewProgress, useOverviewScan, type Overview, type OverviewReport } from '../stores/overview';
import type { createTreeScan } from '../stores/treeScan';
import { useWatch, type Watch } from '../stores/watch';
import { useEvent } from '../useEvent';
import {
  curvePath, dayLines, daysBetween, GIB, margins, nearestPoint, points, ringPercent, shownSamples, timeAxis, valueAxis, weekChange,
  type DiskSample,
} from '../trend';
import { DiskMapPanel } from './diskmap';
import { SnapshotsPanel } from './snapshots';
import { TrashPanel } from './trash';
import { WatchCard } from './watch';

type TreeScan = ReturnType<typeof createTreeScan>;

/** The permission warning names the folders and rebuildable folders that could not be measured in full. */
export function overviewWarnings(r: OverviewReport): string[] {
  const out: string[] = [];
  if (r.disk === null) out.push(tr('Impossible de lire l’espace disque.', 'Cannot read disk space.'));
  const names = [
    ...r.folders.filter((f) => f.partial).map((f) => f.name),
    ...r.rebuildables.filter((b) => b.partial).map((b) => `${b.project}/${b.kind}`),
  ];
  if (names.length) {
    const list = names.join(', ');
    out.push(tr(
      `Certaines informations sur vos dossiers (${list}) n’ont pas pu être mesurées : votre compte n’a pas le droit de les lire. Pour les inclure, donnez-lui l’accès en lecture à ces dossiers.`,
      `Some information about your folders (${list}) could not be measured: your account is not allowed to read them. To include it, give your account read access to these folders.`,
    ));
  }
  return out;
}

/** Refresh the storage overview, or Cancel while it runs: shown by the dashboard and by the screens that read it. */
export function OverviewRefreshButton(props: { overview: { loading: boolean; deep: boolean; refresh: () => Promise<void>; cancel: () => void } }) {
  const o = props.overview;
  return o.loading || o.deep
    ? <button type="button" class="secondary" onClick={o.cancel}>{tr('Annuler', 'Cancel')}</button>
    : <button type="button" class="secondary" onClick={() => void o.refresh()}>{tr('Actualiser', 'Refresh')}</button>;
}

function usedPercent(disk: { totalBytes: number; usedBytes: number } | null | undefined): number {
  if (!disk || disk.totalBytes === 0) return 0;
  return Math.min(100, Math.round((100 * disk.usedBytes) / disk.totalBytes));
}

export function DashboardView(props: {
  overview: Overview; tree: TreeScan; watch: Watch; cleanup: Cleanup; home: string;
  go: (id: string) => void; explore: (path: string, focus?: string) => void; goSettings: () => void;
}) {
  const o = useOverviewScan(props.overview);
  const t = useStore(props.tree.store);
  const w = useWatch(props.watch);
  const [samples, setSamples] = useState<DiskSample[]>([]);
  const asked = useRef(false);
  const r = o.report;

  useEffect(() => {
    api.diskHistory().then((list) => setSamples(list as DiskSample[]), () => {});
  }, [t.version, r.disk?.usedBytes, r.disk?.totalBytes]);

  // A page loaded in a hidden window (started in the background) is not a visit yet: its check would run at once at
  // login, where the scheduler waits for a quiet moment.
  const [visible, setVisible] = useState(() => document.visibilityState !== 'hidden');
  useEvent('window-shown', () => setVisible(true));
  useEffect(() => {
    const seen = () => document.visibilityState !== 'hidden' && setVisible(true);
    document.addEventListener('visibilitychange', seen);
    return () => document.removeEventListener('visibilitychange', seen);
  }, []);

  // Outside the developer profile, one watch check per visit gives the third figure a value.
  useEffect(() => {
    if (asked.current || !visible || isDevProfile() || !w.settings || w.report || w.checking) return;
    asked.current = true;
    void w.check();
  }, [visible, w.settings, w.report, w.checking]);

  const disk = r.disk ?? null;
  const p = usedPercent(disk);
  const busy = o.loading || o.deep;
  const counts = <strong>{`${r.done} / ${r.total || '…'}`}</strong>;

  let third;
  if (isDevProfile()) {
    const sum = r.rebuildables.reduce((a, b) => a + b.bytes, 0);
    const perKind = new Map<string, number>();
    for (const b of r.rebuildables) perKind.set(b.kind, (perKind.get(b.kind) ?? 0) + b.bytes);
    const kinds = Array.from(perKind).sort((a, b) => b[1] - a[1]).slice(0, 3).map(([k, v]) => `${k} ${formatGib(v)}`);
    let caption = kinds.length ? kinds.join(' · ') : tr('Dépendances et compilations de vos projets', 'Dependencies and builds in your projects');
    const loose = r.images.filter((i) => !i.referenced).length;
    if (r.dockerAvailable && r.images.length) caption += ` · ${tr(`${loose} images Docker sans conteneur`, `${loose} Docker images without a container`)}`;
    third = (
      <button type="button" class="figure big-figure" onClick={() => props.go('devtools')}>
        <small>{tr('DOSSIERS RECRÉABLES', 'REBUILDABLE FOLDERS')}</small>
        <strong>{r.rebuildables.length ? formatGib(sum) : busy ? '…' : '—'}</strong>
        <span>{caption}</span>
      </button>
    );
  } else {
    third = (
      <button type="button" class="figure big-figure" onClick={() => props.go('global')}>
        <small>{tr('RÉCUPÉRABLE SANS RISQUE', 'SAFE TO FREE')}</small>
        <strong>{w.report ? formatGib(w.report.totalBytes) : w.checking ? '…' : '—'}</strong>
        <span>{tr('Caches et journaux, recréés au besoin · Nettoyer →', 'Caches and logs, recreated when needed · Clean up →')}</span>
      </button>
    );
  }

  const summary = t.summary;
  return (
    <div class="dashboard">
      <Heading
        title={tr('Votre ordinateur, sous contrôle.', 'Your computer, under control.')}
        subtitle={tr('Une vision claire des espaces occupés, sans compromettre vos données.', 'A clear view of what takes up space, without putting your data at risk.')}
        actions={<OverviewRefreshButton overview={o} />}
      />
      {o.error ? <Alert>{o.error}</Alert> : null}
      {o.loading ? <Progress value={overviewProgress(r)} label={<>{tr('Mesure en cours… ', 'Measuring… ')}{counts}{tr(' éléments', ' items')}</>} /> : null}
      {o.deep && !o.loading ? <Progress value={overviewProgress(r)} label={<>{tr('Mesure des projets en arrière-plan… ', 'Measuring projects in the background… ')}{counts}</>} /> : null}
      {overviewWarnings(r).map((text) => <Alert kind="warning">{text}</Alert>)}

      <div class="dashboard-figures">
        <div class="figure big-figure">
          <small>{tr('ESPACE DISPONIBLE', 'AVAILABLE SPACE')}</small>
          <strong>{disk ? formatGib(disk.availableBytes) : '—'}</strong>
          <span>{tr('Disponible pour vos projets et applications', 'Available for your projects and apps')}</span>
        </div>
        <div class="figure big-figure">
          <small>{tr('ESPACE UTILISÉ', 'USED SPACE')}</small>
          <strong>{disk ? formatGib(disk.usedBytes) : '—'}</strong>
          <span>{disk ? tr(`${p} % de la capacité totale`, `${p}% of total capacity`) : tr('Statistique indisponible', 'Not available')}</span>
        </div>
        {third}
      </div>

      <WatchCard watch={props.watch} cleanup={props.cleanup} home={props.home} goSettings={props.goSettings} />

      <div class="dashboard-columns">
        <section class="panel disk-usage">
          <div class="panel-head">
            <div>
              <h2>{tr('Répartition du disque', 'Disk usage')}</h2>
              <p>{tr('Volume système', 'System volume')}</p>
            </div>
            <span class="tag">{platform.name}</span>
          </div>
          <div class="usage-big"><strong>{`${p}%`}</strong> {tr('de l’espace utilisé', 'of space used')}</div>
          <div class="usage-bar"><div style={{ width: `${p}%` }} /></div>
          <div class="usage-legend">
            <span>{tr('Utilisé', 'Used')} {disk ? formatGib(disk.usedBytes) : '—'}</span>
            <span>{tr('Libre', 'Free')} {disk ? formatGib(disk.availableBytes) : '—'}</span>
          </div>
          <p class="muted">{tr('Valeurs issues du système, mises à jour sur demande.', 'Values from the system, updated on request.')}</p>
        </section>
        <section class="panel last-scan">
          <div class="panel-head">
            <div>
              <h2>{tr('Dernière analyse détaillée', 'Last detailed scan')}</h2>
              <p>{summary ? `${summary.root} · ${formatDateTime(summary.finishedUnix)}` : tr('Aucune analyse récursive pour le moment', 'No recursive scan yet')}</p>
            </div>
          </div>
          {summary ? (
            <>
              <div class="figures">
                <div class="figure"><small>{tr('Espace occupé', 'Space used')}</small><strong>{formatBytes(summary.stats.allocated)}</strong></div>
                <div class="figure"><small>{tr('Fichiers', 'Files')}</small><strong>{formatNumber(summary.stats.files)}</strong></div>
                <div class="figure"><small>{tr('Dossiers', 'Folders')}</small><strong>{formatNumber(summary.stats.dirs)}</strong></div>
                <div class="figure"><small>{tr('Fichiers volumineux', 'Large files')}</small><strong>{formatNumber((summary as { largeFiles?: number }).largeFiles ?? 0)}</strong></div>
              </div>
              <div class="button-row">
                <button type="button" class="secondary" onClick={() => props.go('explorer')}>{tr('Explorer', 'Explore')}</button>
                <button type="button" class="secondary" onClick={() => props.go('large')}>{tr('Fichiers volumineux', 'Large files')}</button>
              </div>
            </>
          ) : (
            <button type="button" class="primary" onClick={() => props.go('scan')}>{tr('Analyser un emplacement', 'Scan a location')}</button>
          )}
        </section>
      </div>

      {summary ? <DiskMapPanel root={summary.root} home={props.home} version={t.version} explore={props.explore} /> : null}
      {platform.snapshots ? <SnapshotsPanel onManage={() => props.go('disks')} /> : null}
      <TrashPanel version={t.version} onEmptied={() => api.diskHistory().then((l) => setSamples(l as DiskSample[]), () => {})} />
      <StorageTrendPanel samples={samples} />

      {summary ? <Safeguards images={r.dockerAvailable === true && r.images.length > 0} /> : (
        <div class="dashboard-columns">
          <section class="panel heaviest">
            <h2>{tr('Vos dossiers les plus lourds', 'Your heaviest folders')}</h2>
            <p>{tr('Mesurés lors d’une analyse, jamais en arrière-plan', 'Measured during a scan, never in the background')}</p>
            <button type="button" class="primary" disabled={t.currentId !== 0} onClick={() => { void props.tree.start(props.home); props.go('scan'); }}>
              {tr('Analyser mon dossier personnel', 'Scan my home folder')}
            </button>
          </section>
          <Safeguards images={r.dockerAvailable === true && r.images.length > 0} />
        </div>
      )}
    </div>
  );
}

function Safeguards({ images }: { images: boolean }) {
  const rows: [string, string][] = isDevProfile()
    ? [
        ...(images ? [[tr('Volumes Docker', 'Docker volumes'), tr('Jamais supprimés par Zembrol', 'Never deleted by Zembrol')] as [string, string]] : []),
        [tr('Historique Cursor', 'Cursor history'), tr('Base active et conversations protégées', 'Active database and conversations protected')],
        [tr('Dépôts Git et sources', 'Git repositories and sources'), tr('Aucune suppression sans votre confirmation', 'Nothing deleted without your confirmation')],
      ]
    : [
        [tr('Photos', 'Photos'), tr('La photothèque n’est jamais proposée au nettoyage', 'The photo library is never offered for cleanup')],
        [tr('Documents personnels', 'Personal documents'), tr('Jamais cochés d’office : vous décidez de chacun', 'Never selected by default: you decide on each one')],
        [tr(`${platform.trash} par défaut`, `${platform.trash} by default`), tr('Tout reste restaurable depuis Historique › Restaurer', 'Everything stays restorable from History › Restore')],
      ];
  return (
    <section class="panel safeguards">
      <h2>{tr('Points de vigilance', 'Safeguards')}</h2>
      <p>{tr('Les données toujours protégées', 'Data that is always protected')}</p>
      {rows.map(([name, text]) => (
        <div class="safeguard"><strong>{name}</strong><span>{text}</span><Icon name="shield" size={15} /></div>
      ))}
    </section>
  );
}

function dayMonth(seconds: number): string {
  return new Date(seconds * 1000).toLocaleDateString(locale(), { day: 'numeric', month: 'short' });
}

/** "today at 14:05", "yesterday at 09:30", else "on 3 March at 18:00". */
export function lastReadingText(seconds: number, now: number): string {
  const hm = new Date(seconds * 1000).toLocaleTimeString(locale(), { hour: '2-digit', minute: '2-digit', hourCycle: 'h23' });
  const days = daysBetween(seconds, now);
  if (days === 0) return tr(`aujourd’hui à ${hm}`, `today at ${hm}`);
  if (days === 1) return tr(`hier à ${hm}`, `yesterday at ${hm}`);
  const date = new Date(seconds * 1000).toLocaleDateString(locale(), { day: 'numeric', month: 'long' });
  return tr(`le ${date} à ${hm}`, `on ${date} at ${hm}`);
}

export function StorageTrendPanel({ samples }: { samples: DiskSample[] }) {
  const [period, setPeriod] = useState(30);
  const [hover, setHover] = useState<number | null>(null);
  const [size, setSize] = useState({ width: 640, height: 260 });
  const box = useRef<HTMLDivElement>(null);
  useLayoutEffect(() => {
    const el = box.current;
    if (!el || typeof ResizeObserver === 'undefined') return;
    const ro = new ResizeObserver(() => setSize({ width: Math.max(260, el.clientWidth), height: el.clientHeight || 260 }));
    ro.observe(el);
    return () => ro.disconnect();
  }, [samples.length >= 2]);

  const title = tr('Évolution du stockage', 'Storage over time');
  if (samples.length < 2) {
    return (
      <section class="panel trend">
        <h2>{title}</h2>
        <p>{tr('La courbe apparaîtra après quelques relevés (un par heure au plus, et après chaque nettoyage).',
          'The chart appears after a few readings (at most one per hour, plus one after each cleanup).')}</p>
      </section>
    );
  }
  const now = Date.now() / 1000;
  const last = samples[samples.length - 1];
  const p = ringPercent(samples);
  const change = weekChange(samples, now)!;
  const shown = shownSamples(samples, period, now);
  const { width, height } = size;
  const pts = points(shown, period, now, width, height);
  const axis = valueAxis(shown);
  const { begin, end } = timeAxis(shown, period, now);
  const y = (v: number) => margins.top + (height - 48) * (1 - (v - axis.bottom) / Math.max(1, axis.top - axis.bottom));
  const x = (s: number) => margins.left + ((width - 80) * (s - begin)) / (end - begin);
  const path = curvePath(pts);
  const arc = 2 * Math.PI * 54;
  const base = y(axis.bottom).toFixed(1);
  const picked = hover !== null && hover < pts.length ? hover : null;
  const onMove = (e: MouseEvent) => {
    const rect = (e.currentTarget as SVGSVGElement).getBoundingClientRect();
    setHover(nearestPoint(pts, e.clientX - rect.left));
  };

  return (
    <section class="panel trend">
      <div class="panel-head">
        <h2>{title}</h2>
        <div class="segmented" role="radiogroup" aria-label={tr('Période', 'Period')}>
          {[7, 30, 90].map((d) => (
            <button type="button" role="radio" aria-checked={period === d} class={period === d ? 'selected' : ''}
              onClick={() => { setPeriod(d); setHover(null); }}>
              {tr(`${d} jours`, `${d} days`)}
            </button>
          ))}
        </div>
      </div>
      <div class="trend-body">
        <div class="trend-ring">
          <svg width="140" height="140" viewBox="0 0 140 140">
            <circle cx="70" cy="70" r="54" class="ring-track" />
            <circle cx="70" cy="70" r="54" class="ring-fill" stroke-dasharray={`${(arc * p) / 100} ${arc}`} transform="rotate(-90 70 70)" />
            <text x="70" y="76" text-anchor="middle">{p}<tspan font-size="12">%</tspan></text>
          </svg>
          <div><strong>{formatBytes(last.used)}</strong>{tr(' utilisés', ' used')}</div>
          <div>{tr(`sur ${formatBytes(last.total)}`, `of ${formatBytes(last.total)}`)}</div>
          <div class={change.stable ? 'trend-change' : change.delta <= 0 ? 'trend-change down' : 'trend-change up'}>
            {change.stable ? tr('Stable cette semaine', 'Stable this week') : (
              <>
                <strong>{`${change.delta <= 0 ? '−' : '+'} ${formatBytes(Math.abs(change.delta))}`}</strong>
                {change.week ? tr(' cette semaine', ' this week') : tr(` depuis le ${dayMonth(change.reference.dateUnix)}`, ` since ${dayMonth(change.reference.dateUnix)}`)}
              </>
            )}
          </div>
        </div>
        <div class="trend-plot" ref={box}>
          <svg width={width} height={height} onMouseMove={onMove} onMouseLeave={() => setHover(null)}>
            <defs>
              <linearGradient id="trend-fade" x1="0" y1="0" x2="0" y2="1">
                <stop offset="0" stop-color="#178577" stop-opacity="0.22" />
                <stop offset="1" stop-color="#178577" stop-opacity="0" />
              </linearGradient>
            </defs>
            {axis.lines.map((v) => (
              <g>
                <line x1={margins.left} x2={width - margins.right} y1={y(v)} y2={y(v)} class="grid" />
                <text x={margins.left - 8} y={y(v) + 4} text-anchor="end">{`${Math.round(v / GIB).toLocaleString(locale())} ${tr('Gio', 'GiB')}`}</text>
              </g>
            ))}
            {dayLines(begin, end, width).map((d) => (
              <g class="day-line">
                <line x1={x(d)} x2={x(d)} y1={margins.top} y2={height - margins.bottom} class="grid" />
                <text x={x(d)} y={height - 12} text-anchor="middle">{dayMonth(d)}</text>
              </g>
            ))}
            <line x1={margins.left} x2={margins.left} y1={margins.top} y2={height - margins.bottom} class="axis" />
            <line x1={margins.left} x2={width - margins.right} y1={height - margins.bottom} y2={height - margins.bottom} class="axis" />
            {pts.length > 1 ? <path d={`${path} L${pts[pts.length - 1][0].toFixed(1)},${base} L${pts[0][0].toFixed(1)},${base} Z`} class="trend-area" fill="url(#trend-fade)" /> : null}
            <path d={path} class="trend-line" />
            {picked !== null ? (
              <g class="trend-hover">
                <line x1={pts[picked][0]} x2={pts[picked][0]} y1={margins.top} y2={height - margins.bottom} />
                <circle cx={pts[picked][0]} cy={pts[picked][1]} r="7" />
                <text x={Math.min(width - 90, Math.max(90, pts[picked][0]))} y={Math.max(margins.top + 12, pts[picked][1] - 14)} text-anchor="middle">
                  {`${dayMonth(shown[picked].dateUnix)} · `}<tspan font-weight="700">{formatBytes(shown[picked].used)}</tspan>
                </text>
              </g>
            ) : null}
          </svg>
        </div>
      </div>
      <p class="muted trend-footer">{tr('Dernière mesure', 'Last reading')} {lastReadingText(last.dateUnix, now)}</p>
    </section>
  );
}
