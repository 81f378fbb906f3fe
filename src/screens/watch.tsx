// The background watch on the page: the dashboard's card (the last report and its one-click cleanup) and the settings
// panel (the switch, the threshold, the interval and the automatic cleanup).
import { useState } from 'preact/hooks';
import type { WatchReport } from '../api';
import { errorText } from '../bridge';
import { Alert, Progress } from '../components';
import { platform, tr } from '../env';
import { formatBytes, formatDateTime, formatNumber } from '../format';
import { Icon } from '../icons';
import { tildePath } from '../paths';
import { itemsToSend, progressPercent, useCleanup, type Cleanup } from '../stores/cleanup';
import {
  canOneClick, categoryTotals, intervalChoices, thresholdChoices, trashWarns, useWatch, type Watch,
} from '../stores/watch';
import { TrashPanel } from './trash';

export function categoryLabel(id: string): string {
  if (id === 'user_caches') return tr('Caches d’applications', 'App caches');
  if (id === 'old_logs') return tr('Journaux anciens', 'Old logs');
  return id;
}

/** The card's figures for a report: totals, one per category, free space with fewer than two, the Trash. */
export function cardFigures(report: WatchReport, thresholdMib: number): { label: string; value: string; warn: boolean }[] {
  const out = [
    { label: tr('Récupérable', 'Recoverable'), value: formatBytes(report.totalBytes), warn: false },
    { label: tr('Éléments', 'Items'), value: formatNumber(report.items.length), warn: false },
  ];
  const categories = categoryTotals(report);
  for (const c of categories) out.push({ label: categoryLabel(c.category), value: formatBytes(c.bytes), warn: false });
  if (categories.length < 2) out.push({ label: tr('Espace libre', 'Free space'), value: formatBytes(report.disk?.availableBytes), warn: false });
  if (report.trashBytes !== null) out.push({ label: platform.trash, value: formatBytes(report.trashBytes), warn: trashWarns(report, thresholdMib) });
  return out;
}

export function WatchCard(props: { watch: Watch; cleanup: Cleanup; home: string; goSettings: () => void }) {
  const w = useWatch(props.watch);
  const c = useCleanup(props.cleanup);
  const [dryRun, setDryRun] = useState(false);
  const [started, setStarted] = useState(false);
  const [error, setError] = useState('');
  const [open, setOpen] = useState(false);
  if (!w.settings) return null;

  if (!w.settings.enabled) {
    return (
      <section class="panel watch-card" id="watch">
        <div class="panel-head">
          <div>
            <h2><Icon name="bell" size={18} /> {tr('Veille en arrière-plan', 'Background watch')}</h2>
            <p>{tr('Zembrol peut vérifier régulièrement les caches et les journaux, et vous prévenir quand de l’espace peut être libéré sans risque.',
              'Zembrol can check caches and logs regularly and let you know when space can be safely freed.')}</p>
          </div>
          <button type="button" class="secondary" onClick={props.goSettings}>{tr('Découvrir la veille…', 'Explore the watch…')}</button>
        </div>
      </section>
    );
  }

  const report = w.report;
  const when = w.checking
    ? tr('Vérification en cours…', 'Checking…')
    : report
      ? tr(`Vérifié le ${formatDateTime(report.checkedUnix)}`, `Checked on ${formatDateTime(report.checkedUnix)}`)
      : tr('Première vérification à venir', 'First check coming up');
  const every = tr(`toutes les ${w.settings.intervalHours} h, quand l’ordinateur est inactif et branché`,
    `every ${w.settings.intervalHours} h, when the computer is idle and plugged in`);
  const cleanupRunning = c.running !== null;
  const enabled = canOneClick(report) && !dryRun && !w.checking && !cleanupRunning;

  async function oneClick() {
    if (!report) return;
    setDryRun(true);
    setError('');
    props.cleanup.clear();
    try {
      const items = report.items.map((i) => ({ path: i.path, fingerprint: i.fingerprint }));
      const sim = await props.cleanup.simulate(items, 'trash');
      const allowed = itemsToSend(sim, items);
      if (allowed.length === 0) {
        setError(tr('Aucun élément ne peut être nettoyé pour le moment (applications ouvertes ou éléments modifiés). Relancez une vérification.',
          'Nothing can be cleaned right now (open apps or changed items). Run another check.'));
      } else {
        setStarted(true);
        void props.cleanup.start(allowed, 'trash', '');
      }
    } catch (e) {
      setError(errorText(e));
    } finally {
      setDryRun(false);
    }
  }

  const trash = platform.trash;
  let bottom;
  if (started && c.running) {
    const k = c.running.results.length;
    bottom = (
      <Progress
        value={progressPercent(c.running)}
        onCancel={props.cleanup.cancel}
        cancelLabel={tr('Arrêter après l’élément en cours', 'Stop after the current item')}
        label={<>{tr('Nettoyage · ', 'Cleaning · ')}<strong>{`${k} / ${c.running.total}`}</strong>{tr(' éléments placés dans la Corbeille', ` items moved to the ${trash}`)}</>}
      />
    );
  } else if (started && c.report) {
    const r = c.report;
    const n = r.skipped + r.failed;
    bottom = (
      <div class="watch-done">
        <p>
          {tr(`${r.done} élément(s) placé(s) dans la Corbeille · ${formatBytes(r.estimatedBytes)}`, `${r.done} item(s) moved to the ${trash} · ${formatBytes(r.estimatedBytes)}`)}
          {n ? tr(` · ${n} écarté(s)`, ` · ${n} skipped`) : ''}
          {tr('. Videz la Corbeille pour libérer l’espace sur le disque.', `. Empty the ${trash} to free the space on disk.`)}
        </p>
        <TrashPanel compact version={r.done} />
      </div>
    );
  } else {
    bottom = (
      <div class="watch-actions">
        <button type="button" class="primary" disabled={!enabled} onClick={() => void oneClick()}>
          {dryRun ? tr('Vérification des éléments…', 'Checking items…')
            : canOneClick(report) ? tr(`Nettoyer ${formatBytes(report!.totalBytes)}`, `Clean up ${formatBytes(report!.totalBytes)}`)
              : tr('Rien à nettoyer', 'Nothing to clean')}
        </button>
        <button type="button" class="secondary" disabled={w.checking} onClick={() => void w.check()}>
          <span class={w.checking ? 'spin' : ''}><Icon name="rotate" size={15} /></span> {tr('Vérifier maintenant', 'Check now')}
        </button>
        <small class="muted">{tr('Caches et journaux recréés au besoin · placés dans la Corbeille, récupérables.', `Caches and logs recreated when needed · moved to the ${trash}, recoverable.`)}</small>
      </div>
    );
  }

  return (
    <section class="panel watch-card" id="watch">
      <div class="panel-head">
        <div>
          <h2><Icon name="bell" size={18} /> {tr('Veille · espace récupérable sans risque', 'Watch · space you can safely free')}</h2>
          <p class="watch-when">{when} · {every}</p>
        </div>
      </div>
      {error || w.error ? <Alert>{error || w.error}</Alert> : null}
      {report?.lowDisk ? (
        <Alert kind="warning">
          {tr(`Le disque est presque plein : il reste ${formatBytes(report.disk?.availableBytes)} de libre.`, `The disk is almost full: ${formatBytes(report.disk?.availableBytes)} free.`)}
        </Alert>
      ) : null}
      {report ? (
        <div class="figures">
          {cardFigures(report, w.settings.thresholdMib).map((f) => (
            <div class={f.warn ? 'figure warn' : 'figure'}>
              <small>{f.label}</small>
              <strong>{f.value}</strong>
            </div>
          ))}
        </div>
      ) : null}
      {bottom}
      {report && report.items.length > 0 ? (
        <>
          <button type="button" class="text-button" aria-expanded={open} onClick={() => setOpen(!open)}>
            {tr(`Voir les ${formatNumber(report.items.length)} éléments`, `Show the ${formatNumber(report.items.length)} items`)}
            <span class={open ? 'chevron open' : 'chevron'}>›</span>
          </button>
          {open ? (
            <ul class="watch-items">
              {report.items.slice(0, 200).map((i) => (
                <li>
                  <div>
                    <strong title={i.path}>{i.name}</strong>
                    <small>{`${tildePath(i.path, props.home)} · ${categoryLabel(i.category)}`}</small>
                  </div>
                  <span>{formatBytes(i.allocated)}</span>
                </li>
              ))}
            </ul>
          ) : null}
        </>
      ) : null}
    </section>
  );
}

export function WatchSettingsPanel({ watch }: { watch: Watch }) {
  const w = useWatch(watch);
  if (!w.settings) return null;
  const s = w.settings;
  const trash = platform.trash;
  return (
    <section class="panel watch-settings" id="watch-settings">
      <div class="panel-head">
        <div>
          <h2><Icon name="bell" size={18} /> {tr('Veille en arrière-plan', 'Background watch')}</h2>
          <p>{tr('Une vérification légère et régulière de l’espace récupérable sans risque.', 'A light, regular check of space you can safely free.')}</p>
        </div>
      </div>
      <label class="switch">
        <input type="checkbox" role="switch" checked={s.enabled} onChange={(e) => { (e.currentTarget as HTMLInputElement).checked = s.enabled; void w.save({ ...s, enabled: !s.enabled }); }} />
        <span>{tr('Me prévenir quand de l’espace peut être libéré', 'Tell me when space can be freed')}</span>
      </label>
      <p class="muted">
        {tr('Zembrol démarre avec la session et reste dans la zone de notification, fenêtre fermée. Il vérifie uniquement les caches d’applications, les journaux anciens et la Corbeille, quand l’ordinateur est inactif et branché, et vous prévient au plus une fois par jour. Rien n’est supprimé sans votre accord, et aucune donnée ne quitte l’ordinateur.',
          `Zembrol starts with your session and stays in the notification area with its window closed. It only checks app caches, old logs and the ${trash}, when the computer is idle and plugged in, and notifies you at most once a day. Nothing is deleted without your consent, and no data leaves the computer.`)}
      </p>
      {s.enabled ? (
        <>
          <div class="watch-row">
            <span>{tr('Prévenir à partir de', 'Notify from')}</span>
            <div class="segmented" role="radiogroup" aria-label={tr('Seuil de notification', 'Notification threshold')}>
              {thresholdChoices.map((mib) => (
                <button type="button" role="radio" aria-checked={s.thresholdMib === mib} class={s.thresholdMib === mib ? 'selected' : ''}
                  onClick={() => void w.save({ ...s, thresholdMib: mib })}>{formatBytes(mib * 1024 * 1024)}</button>
              ))}
            </div>
          </div>
          <div class="watch-row">
            <span>{tr('Vérifier toutes les', 'Check every')}</span>
            <div class="segmented" role="radiogroup" aria-label={tr('Fréquence des vérifications', 'Check frequency')}>
              {intervalChoices.map((h) => (
                <button type="button" role="radio" aria-checked={s.intervalHours === h} class={s.intervalHours === h ? 'selected' : ''}
                  onClick={() => void w.save({ ...s, intervalHours: h })}>{`${h} h`}</button>
              ))}
            </div>
          </div>
          <label class="switch">
            <input type="checkbox" role="switch" checked={s.autoClean} onChange={(e) => { (e.currentTarget as HTMLInputElement).checked = s.autoClean; void w.save({ ...s, autoClean: !s.autoClean }); }} />
            <span>{tr('Nettoyer automatiquement les caches', 'Clean caches automatically')}</span>
          </label>
          <p class="muted">
            {tr('Au-delà du seuil, lors des vérifications automatiques, les caches d’applications et journaux anciens recommandés vont dans la Corbeille, avec les mêmes vérifications qu’un nettoyage manuel. Rien n’est supprimé définitivement : tout reste récupérable depuis la Corbeille ou l’écran Restauration, et chaque nettoyage figure dans l’Historique.',
              `Above the threshold, during automatic checks, recommended app caches and old logs go to the ${trash}, with the same checks as a manual cleanup. Nothing is permanently deleted: everything stays recoverable from the ${trash} or the Restore screen, and each cleanup appears in History.`)}
          </p>
        </>
      ) : null}
      {w.error ? <Alert>{w.error}</Alert> : null}
    </section>
  );
}
