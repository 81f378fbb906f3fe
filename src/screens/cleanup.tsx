// The cleanup road of the interface: the inline panel placed under a list and the modal dialog used by screens
// that act on a few items at once. Both run the dry run first and send only what it allowed, each item with the
// fingerprint it had in the list the user chose it from.
import type { ComponentChildren } from 'preact';
import { useEffect, useMemo, useReducer, useRef, useState } from 'preact/hooks';
import type { CleanupAction, CleanupItem, CleanupReport, ItemResult, Simulation, SimulatedItem } from '../api';
import { errorText } from '../bridge';
import { Alert, Dialog, LogoLoader, Progress } from '../components';
import { deleteWord, platform, tr } from '../env';
import { formatBytes, formatNumber } from '../format';
import { Icon } from '../icons';
import { useStore } from '../store';
import {
  allowedFacts, concerns, confirmationMatches, distinctWarnings, itemsToSend, progressPercent, type Cleanup,
} from '../stores/cleanup';
import { initialPanel, panelReducer } from '../stores/cleanupPanel';
import { outcomeLabel } from '../stores/history';
import { Glyph, ItemName, pick } from './cleanupCommon';
import { TrashPanel } from './trash';

export function Figures({ items }: { items: [label: string, value: ComponentChildren][] }) {
  return (
    <div class="figures">
      {items.map(([label, value]) => (
        <div class="figure">
          <small>{label}</small>
          <strong>{value}</strong>
        </div>
      ))}
    </div>
  );
}

const actionLabel = (action: CleanupAction) =>
  action === 'trash' ? tr('Déplacement vers la Corbeille', `Moving to the ${platform.trash}`) : tr('Suppression définitive', 'Permanent deletion');

/** The typed confirmation of a permanent deletion; browser help (autocompletion, proofing) is off. */
export function DeleteWordField({ value, onInput }: { value: string; onInput: (text: string) => void }) {
  const input = useRef<HTMLInputElement>(null);
  useEffect(() => input.current?.focus(), []);
  return (
    <label class="confirm-word">
      <span>{tr('Pour confirmer, saisissez', 'To confirm, type')} <strong>{deleteWord()}</strong></span>
      <input
        ref={input}
        type="text"
        value={value}
        autoComplete="off"
        autoCorrect="off"
        autoCapitalize="off"
        spellcheck={false}
        onInput={(e) => onInput((e.currentTarget as HTMLInputElement).value)}
      />
    </label>
  );
}

function SimRow({ item, home }: { item: SimulatedItem; home: string }) {
  return (
    <li class={item.allowed ? 'sim-row' : 'sim-row refused'}>
      <Glyph name={item.allowed ? 'check' : 'cross'} class={item.allowed ? 'ok' : 'bad'} />
      <div class="sim-main">
        <ItemName path={item.path} home={home} />
        {item.refusal ? <div class="sim-refusal">{item.refusal}</div> : null}
        {!item.refusal ? item.warnings.map((w) => <div class="sim-warning"><Icon name="warning" size={13} /> {w}</div>) : null}
      </div>
      <span class="sim-size">{item.allowed ? formatBytes(item.allocated) : ''}</span>
    </li>
  );
}

function ResultIcon({ outcome }: { outcome: string }) {
  if (outcome === 'done') return <Glyph name="check" class="ok" />;
  if (outcome === 'skipped') return <Icon name="warning" class="warn" />;
  return <Glyph name="cross" class="bad" />;
}

function ReportRow({ item, home }: { item: ItemResult; home: string }) {
  return (
    <li class={`report-row ${item.outcome}`}>
      <ResultIcon outcome={item.outcome} />
      <div class="sim-main">
        <ItemName path={item.path} home={home} />
        <div class="report-message">{item.message || item.reason || outcomeLabel(item.outcome)}</div>
      </div>
      <span class="sim-size">{item.outcome === 'done' ? formatBytes(item.allocated) : ''}</span>
    </li>
  );
}

function ReportPanel({ report, journalError, home, onClose }: { report: CleanupReport; journalError: string; home: string; onClose: () => void }) {
  const trash = report.action === 'trash';
  return (
    <section class="panel cleanup-report">
      <div class="panel-head">
        <div>
          <h2>{tr('Rapport', 'Report')} · {trash ? platform.trash : tr('Suppression définitive', 'Permanent deletion')}</h2>
          <p class="muted">
            {report.cancelled ? tr('Opération arrêtée à votre demande. ', 'Stopped at your request. ') : ''}
            {tr(
              `${report.done} traité(s), ${report.skipped} ignoré(s), ${report.failed} échec(s)`,
              `${report.done} done, ${report.skipped} skipped, ${report.failed} failed`,
            )}
          </p>
        </div>
        <button type="button" class="icon-btn" title={tr('Fermer le rapport', 'Close the report')} aria-label={tr('Fermer le rapport', 'Close the report')} onClick={onClose}>
          <Icon name="x" />
        </button>
      </div>
      {journalError ? <Alert>{journalError}</Alert> : null}
      <Figures items={[
        [tr('Espace estimé', 'Estimated space'), formatBytes(report.estimatedBytes)],
        [tr('Réellement libéré', 'Actually freed'), trash ? tr('Au vidage', 'When emptied') : formatBytes(report.freedBytes)],
        [tr('Espace libre avant', 'Free space before'), formatBytes(report.freeBefore)],
        [tr('Espace libre après', 'Free space after'), formatBytes(report.freeAfter)],
      ]} />
      {trash && report.done > 0 ? (
        <>
          <p class="report-note">
            {tr(
              `Dans la Corbeille, les éléments occupent toujours ${formatBytes(report.estimatedBytes)} : l’espace sera rendu au disque quand vous la viderez. D’ici là, ils restent restaurables depuis l’écran Restauration.`,
              `In the ${platform.trash}, the items still take up ${formatBytes(report.estimatedBytes)}: the space returns to the disk when you empty it. Until then, you can restore them from the Restore screen.`,
            )}
          </p>
          <div class="info-line">
            <Glyph name="info" />
            <span>
              {tr(
                'Les éléments sont dans la Corbeille : vous pouvez les remettre en place depuis la Corbeille. L’espace sera libéré quand vous viderez la Corbeille.',
                `The items are in the ${platform.trash}: you can put them back from there. The space is freed when you empty the ${platform.trash}.`,
              )}
            </span>
          </div>
          <TrashPanel compact version={report.done} />
        </>
      ) : null}
      <ul class="sim-list">
        {report.items.map((i) => <ReportRow item={i} home={home} />)}
      </ul>
    </section>
  );
}

export function CleanupPanel(props: { items: CleanupItem[]; version: number; cleanup: Cleanup; home: string; hint?: string }) {
  const { items, version, cleanup, home } = props;
  const c = useStore(cleanup.store);
  const [s, dispatch] = useReducer(panelReducer, version, initialPanel);
  useEffect(() => dispatch({ type: 'version', version }), [version]);

  const running = c.running && concerns(c.running.paths, items, s.sent) ? c.running : null;
  const report = c.report && concerns(c.report.items.map((i) => i.path), items, s.sent) ? c.report : null;
  const error = s.error || c.error;
  const sim = s.dryRun;

  const dryRun = async () => {
    const at = version;
    dispatch({ type: 'simulate' });
    cleanup.clear();
    try {
      const answer = await cleanup.simulate(items.map(({ path, fingerprint }) => ({ path, fingerprint })), 'trash');
      dispatch({ type: 'simulated', version: at, sim: answer });
    } catch (e) {
      dispatch({ type: 'simulate-failed', version: at, error: errorText(e) });
    }
  };

  const confirm = (action: CleanupAction) => {
    if (!sim) return;
    const send = itemsToSend(sim, items);
    const typed = s.typed;
    dispatch({ type: 'sent', paths: send.map((i) => i.path) });
    void cleanup.start(send, action, action === 'delete' ? typed : '');
  };

  const closeConfirm = () => dispatch({ type: 'close-confirm' });

  return (
    <div class="cleanup-panel">
      {error ? <Alert>{error}</Alert> : null}
      {running ? (
        <Progress
          value={progressPercent(running)}
          onCancel={cleanup.cancel}
          cancelLabel={tr('Arrêter après l’élément en cours', 'Stop after the current item')}
          label={<span>{actionLabel(running.action)} · <strong>{running.results.length} / {running.total}</strong></span>}
        />
      ) : null}
      {items.length > 0 && !running ? (
        <div class="row dry-run-row">
          <button type="button" class="primary" disabled={s.simulating} onClick={() => void dryRun()}>
            <Icon name="checklist" />
            {s.simulating ? tr('Simulation…', 'Dry run…') : tr(`Simuler le nettoyage (${formatNumber(items.length)})`, `Dry run the cleanup (${formatNumber(items.length)})`)}
          </button>
          <small>{props.hint ?? tr('La simulation vérifie chaque élément sans rien modifier sur le disque.', 'The dry run checks every item without changing anything on disk.')}</small>
        </div>
      ) : null}
      {sim ? (
        <section class="panel dry-run">
          <div class="panel-head">
            <div>
              <h2>{tr('Simulation', 'Dry run')}</h2>
              <p class="muted">{tr('Aucune modification n’a été faite.', 'Nothing was changed.')}</p>
            </div>
            <button type="button" class="icon-btn" title={tr('Fermer la simulation', 'Close the dry run')} aria-label={tr('Fermer la simulation', 'Close the dry run')} onClick={() => dispatch({ type: 'close-dry-run' })}>
              <Icon name="x" />
            </button>
          </div>
          <Figures items={[
            [tr('Autorisés', 'Allowed'), sim.allowed],
            [tr('Refusés', 'Refused'), sim.refused],
            [tr('Espace récupérable estimé', 'Estimated recoverable space'), formatBytes(sim.allowedBytes)],
            [tr('Fichiers concernés', 'Files involved'), sim.allowedFiles ? formatNumber(sim.allowedFiles) : '—'],
          ]} />
          <ul class="sim-list">{sim.items.map((i) => <SimRow item={i} home={home} />)}</ul>
          <div class="row">
            <button type="button" class="primary" disabled={sim.allowed === 0 || !!running} onClick={() => dispatch({ type: 'confirm', action: 'trash' })}>
              <Glyph name="trash" /> {tr('Placer dans la Corbeille', `Move to ${platform.theTrash}`)}
            </button>
            <button type="button" class="danger" disabled={sim.allowed === 0 || !!running} onClick={() => dispatch({ type: 'confirm', action: 'delete' })}>
              <Glyph name="erase" /> {tr('Supprimer définitivement…', 'Delete permanently…')}
            </button>
          </div>
        </section>
      ) : null}
      {sim && s.confirming ? (
        <ConfirmDialog
          sim={sim}
          action={s.confirming}
          typed={s.typed}
          onType={(text) => dispatch({ type: 'type', text })}
          onClose={closeConfirm}
          onConfirm={() => confirm(s.confirming!)}
          blocked={!!running}
        />
      ) : null}
      {report ? <ReportPanel report={report} journalError={c.journalError} home={home} onClose={cleanup.clear} /> : null}
    </div>
  );
}

function ConfirmDialog(props: {
  sim: Simulation; action: CleanupAction; typed: string; blocked: boolean;
  onType: (t: string) => void; onClose: () => void; onConfirm: () => void;
}) {
  const { sim, action } = props;
  const facts = allowedFacts(sim);
  const n = sim.allowed;
  const trash = action === 'trash';
  return (
    <Dialog
      title={trash ? tr('Placer dans la Corbeille ?', `Move to ${platform.theTrash}?`) : tr('Supprimer définitivement ?', 'Delete permanently?')}
      onClose={props.onClose}
      actions={
        <>
          <button type="button" class="secondary" onClick={props.onClose}>{tr('Annuler', 'Cancel')}</button>
          {trash ? (
            <button type="button" class="primary" disabled={props.blocked} onClick={props.onConfirm}>
              {tr(`Placer ${n} élément(s) dans la Corbeille`, `Move ${n} item(s) to ${platform.theTrash}`)}
            </button>
          ) : (
            <button type="button" class="danger" disabled={props.blocked || !confirmationMatches(props.typed)} onClick={props.onConfirm}>
              {tr('Supprimer définitivement', 'Delete permanently')}
            </button>
          )}
        </>
      }
    >
      <p>
        <strong>{n}</strong>{tr(' élément(s) · ', ' item(s) · ')}<strong>{formatBytes(sim.allowedBytes)}</strong>
        {sim.refused > 0 ? tr(` · ${sim.refused} élément(s) refusé(s) seront ignorés`, ` · ${sim.refused} refused item(s) will be skipped`) : ''}.
      </p>
      <p>
        {tr(
          'Chaque élément sera revérifié juste avant d’être traité : s’il a changé depuis l’analyse, il sera ignoré.',
          'Each item is checked again just before it is processed: if it changed since the scan, it is skipped.',
        )}
      </p>
      {facts.cloud > 0 ? (
        <Alert kind="warning">
          {tr(
            `${facts.cloud} élément(s) synchronisé(s) avec un service cloud : la suppression s’appliquera aussi au cloud et à vos autres appareils.`,
            `${facts.cloud} item(s) synced with a cloud service: deleting also removes them from the cloud and your other devices.`,
          )}
        </Alert>
      ) : null}
      {trash ? (
        <p>{tr('Vous pourrez les remettre en place depuis la Corbeille.', `You can put them back from ${platform.theTrash}.`)}</p>
      ) : (
        <>
          <Alert>
            {tr(
              'Cette action est irréversible : les éléments ne passeront pas par la Corbeille.',
              `This cannot be undone: the items will not go to ${platform.theTrash}.`,
            )}
            {facts.personal > 0 ? tr(` Elle concerne ${facts.personal} donnée(s) personnelle(s).`, ` It includes ${facts.personal} personal item(s).`) : ''}
          </Alert>
          <DeleteWordField value={props.typed} onInput={props.onType} />
        </>
      )}
    </Dialog>
  );
}

export interface DialogItem extends CleanupItem {
  name: string;
  [k: string]: unknown;
}

export function CleanupDialog(props: {
  items: DialogItem[]; initialAction: CleanupAction; cleanup: Cleanup; home: string; onClose: () => void;
}) {
  const { items, cleanup, home } = props;
  const c = useStore(cleanup.store);
  const [action, setAction] = useState<CleanupAction>(props.initialAction);
  const [sim, setSim] = useState<Simulation | null>(null);
  const [error, setError] = useState('');
  const [typed, setTyped] = useState('');
  const [sent, setSent] = useState<ReadonlySet<string> | null>(null);
  const actionNow = useRef(action);
  actionNow.current = action;

  // Run again only when the list itself is replaced; an answer that comes after the dialog closed is dropped.
  useEffect(() => {
    let open = true;
    setSim(null);
    setError('');
    cleanup.simulate(items.map(({ path, fingerprint }) => ({ path, fingerprint })), actionNow.current).then(
      (answer) => open && setSim(answer),
      (e) => open && setError(errorText(e)),
    );
    return () => {
      open = false;
    };
  }, [items]);

  const started = sent !== null;
  const otherRunning = !!c.running && !started;
  const runningHere = started && c.running && concerns(c.running.paths, [], sent) ? c.running : null;
  const report = started && !c.running && c.report && concerns(c.report.items.map((i) => i.path), [], sent) ? c.report : null;
  const allowed = sim ? sim.items.filter((i) => i.allowed) : [];
  const refused = sim ? sim.items.filter((i) => !i.allowed) : [];
  const warnings = useMemo(() => (sim ? distinctWarnings(sim) : []), [sim]);
  const cloud = sim ? allowedFacts(sim).cloud > 0 : false;
  const names = new Map(items.map((i) => [i.path, i.name]));
  const canConfirm = allowed.length > 0 && !otherRunning && (action === 'trash' || confirmationMatches(typed));

  const confirm = () => {
    if (!sim || !canConfirm) return;
    const send = itemsToSend(sim, items);
    setSent(new Set(send.map((i) => i.path)));
    void cleanup.start(send, action, action === 'delete' ? typed : '');
  };

  if (started) {
    return (
      <Dialog
        title={report ? tr('Terminé', 'Done') : tr('Suppression en cours…', 'Deleting…')}
        onClose={props.onClose}
        actions={
          <button type="button" class="primary" onClick={props.onClose}>
            {report ? tr('Fermer', 'Close') : tr('Continuer en arrière-plan', 'Continue in the background')}
          </button>
        }
      >
        {c.error ? <Alert>{c.error}</Alert> : null}
        {runningHere ? (
          <div class="waiting" role="status">
            <LogoLoader size={28} />
            <span>{tr(
              `${runningHere.results.length} / ${runningHere.total} élément(s) traité(s)…`,
              `${runningHere.results.length} / ${runningHere.total} item(s) processed…`,
            )}</span>
          </div>
        ) : null}
        {report ? (
          <>
            {c.journalError ? <Alert>{c.journalError}</Alert> : null}
            <p>
              <strong>{report.done}</strong>
              {tr(
                ` traité(s) · ${report.skipped} ignoré(s) · ${report.failed} échec(s) · ${formatBytes(report.estimatedBytes)}`,
                ` done · ${report.skipped} skipped · ${report.failed} failed · ${formatBytes(report.estimatedBytes)}`,
              )}
            </p>
            {report.action === 'trash' && report.done > 0 ? (
              <p>{tr('Récupérable depuis la Corbeille. L’espace sera libéré quand vous la viderez.', `Recoverable from ${platform.theTrash}. The space is freed when you empty it.`)}</p>
            ) : null}
            {report.action === 'delete' && report.freedBytes !== null && report.freedBytes !== undefined ? (
              <p>{tr(`Espace libre gagné sur le volume : ${formatBytes(report.freedBytes)}.`, `Free space gained on the volume: ${formatBytes(report.freedBytes)}.`)}</p>
            ) : null}
            <ul class="sim-list">
              {report.items.filter((i) => i.outcome !== 'done').map((i) => (
                <li class={`report-row ${i.outcome}`}>
                  <ResultIcon outcome={i.outcome} />
                  <div class="sim-main">
                    <span class="item-base">{names.get(i.path) || i.path}</span>
                    <div class="report-message">{i.message}</div>
                  </div>
                </li>
              ))}
            </ul>
          </>
        ) : null}
      </Dialog>
    );
  }

  const title = items.length === 1
    ? pick(`Supprimer « ${items[0].name} » ?`, `Delete “${items[0].name}”?`)
    : tr(`Supprimer ${formatNumber(items.length)} éléments ?`, `Delete ${formatNumber(items.length)} items?`);

  return (
    <Dialog
      title={title}
      onClose={props.onClose}
      actions={
        <>
          <button type="button" class="secondary" onClick={props.onClose}>{tr('Annuler', 'Cancel')}</button>
          <button type="button" class={action === 'trash' ? 'primary' : 'danger'} disabled={!canConfirm} onClick={confirm}>
            {action === 'trash' ? tr('Placer dans la Corbeille', `Move to ${platform.theTrash}`) : tr('Supprimer définitivement', 'Delete permanently')}
          </button>
        </>
      }
    >
      {error ? <Alert>{error}</Alert> : null}
      {otherRunning ? <Alert kind="warning">{tr('Un autre nettoyage est en cours : attendez qu’il se termine.', 'Another cleanup is running: wait for it to finish.')}</Alert> : null}
      {!sim && !error ? (
        <div class="waiting" role="status"><LogoLoader size={28} /><span>{tr('Vérification des éléments…', 'Checking items…')}</span></div>
      ) : null}
      {sim ? (
        <>
          {allowed.length > 0 ? (
            <p>
              <strong>{allowed.length}</strong>{tr(' élément(s) autorisé(s) · ', ' item(s) allowed · ')}<strong>{formatBytes(sim.allowedBytes)}</strong>
              {sim.allowedFiles > 1 ? tr(` · ${formatNumber(sim.allowedFiles)} fichiers`, ` · ${formatNumber(sim.allowedFiles)} files`) : ''}
            </p>
          ) : (
            <p>{tr('Aucun élément ne peut être supprimé.', 'No item can be deleted.')}</p>
          )}
          {refused.length > 0 ? (
            <ul class="sim-list">
              {refused.map((i) => (
                <li class="sim-row refused">
                  <Glyph name="cross" class="bad" />
                  <div class="sim-main">
                    <ItemName path={i.path} name={names.get(i.path)} home={home} />
                    <div class="sim-refusal">{i.refusal}</div>
                  </div>
                </li>
              ))}
            </ul>
          ) : null}
          {warnings.length > 0 ? <ul class="warning-list">{warnings.map((w) => <li><Icon name="warning" size={13} /> {w}</li>)}</ul> : null}
          {cloud ? (
            <Alert kind="warning">
              {tr(
                'Synchronisé avec un service cloud : la suppression s’appliquera aussi au cloud et à vos autres appareils.',
                'Synced with a cloud service: deleting also removes it from the cloud and your other devices.',
              )}
            </Alert>
          ) : null}
          {allowed.length > 0 ? (
            <div class="choices" role="radiogroup" aria-label={tr('Type de suppression', 'Deletion type')}>
              <div class="choices-title">{tr('Type de suppression', 'Deletion type')}</div>
              <label class={action === 'trash' ? 'choice selected' : 'choice'}>
                <input type="radio" name="cleanup-action" checked={action === 'trash'} onChange={() => setAction('trash')} />
                <span>
                  <strong>{tr('Placer dans la Corbeille', `Move to ${platform.theTrash}`)}</strong>
                  <small>{tr('Recommandé : récupérable depuis la Corbeille.', `Recommended: recoverable from ${platform.theTrash}.`)}</small>
                </span>
              </label>
              <label class={action === 'delete' ? 'choice selected' : 'choice'}>
                <input type="radio" name="cleanup-action" checked={action === 'delete'} onChange={() => setAction('delete')} />
                <span>
                  <strong>{tr('Supprimer définitivement', 'Delete permanently')}</strong>
                  <small>{tr('Irréversible : libère l’espace immédiatement.', 'Cannot be undone: frees the space right away.')}</small>
                </span>
              </label>
            </div>
          ) : null}
          {action === 'delete' && allowed.length > 0 ? <DeleteWordField value={typed} onInput={setTyped} /> : null}
        </>
      ) : null}
    </Dialog>
  );
}
