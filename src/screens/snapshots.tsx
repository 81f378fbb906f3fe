// Local snapshots and purgeable space, where the platform keeps them: a plain summary on the dashboard, the managing
// form (delete one or all, after a confirmation) on the disks screen.
import { useEffect, useState } from 'preact/hooks';
import { api, type DeleteResult, type SnapshotInfo } from '../api';
import { errorText } from '../bridge';
import { Alert, Dialog } from '../components';
import { tr } from '../env';
import { formatBytes, formatNumber } from '../format';
import { Icon } from '../icons';

export function snapshotSummary(info: SnapshotInfo): string {
  const n = info.snapshots.length;
  const count = n ? tr(`${formatNumber(n)} instantané(s) local(aux)`, `${formatNumber(n)} local snapshot(s)`) : tr('Aucun instantané local', 'No local snapshots');
  const purgeable = info.purgeable > 0
    ? tr(`${formatBytes(info.purgeable)} purgeables`, `${formatBytes(info.purgeable)} purgeable`)
    : tr('aucun espace purgeable', 'no purgeable space');
  return `${count} · ${purgeable}`;
}

export function deletionText(r: DeleteResult): string {
  const head = r.failed > 0
    ? tr(`${r.deleted} supprimé(s), ${r.failed} refusé(s) : macOS n’a pas obtenu l’autorisation.`, `${r.deleted} deleted, ${r.failed} refused: macOS did not get permission.`)
    : tr(`${r.deleted} instantané(s) supprimé(s)`, `${r.deleted} snapshot(s) deleted`);
  const freed = r.freedBytes !== 0 ? tr(` · ${formatBytes(r.freedBytes)} libérés`, ` · ${formatBytes(r.freedBytes)} freed`) : '';
  return `${head}${freed}.`;
}

export function SnapshotsPanel(props: { manage?: boolean; onManage?: () => void }) {
  const manage = props.manage ?? false;
  const [info, setInfo] = useState<SnapshotInfo | null>(null);
  const [asking, setAsking] = useState<string[] | null>(null);
  const [deleting, setDeleting] = useState(false);
  const [error, setError] = useState('');
  const [result, setResult] = useState('');
  const load = () => api.snapshotInfo().then(setInfo, () => {});
  useEffect(() => void load(), []);
  if (!info) return null;

  async function remove(ids: string[]) {
    setAsking(null);
    setDeleting(true);
    setError('');
    setResult('');
    try {
      setResult(deletionText(await api.deleteSnapshots(ids)));
    } catch (e) {
      setError(errorText(e));
    }
    setDeleting(false);
    void load();
  }

  let side;
  if (manage && info.snapshots.length > 1) {
    side = <button type="button" class="secondary danger" disabled={deleting} onClick={() => setAsking(info.snapshots.map((s) => s.id))}>{tr('Tout supprimer', 'Delete all')}</button>;
  } else if (!manage && props.onManage) {
    side = <button type="button" class="text-button" onClick={props.onManage}>{tr('Gérer', 'Manage')}</button>;
  } else {
    side = <Icon name="checkCircle" size={16} />;
  }

  return (
    <section class="panel snapshots">
      <div class="panel-head">
        <div>
          <h2>{tr('Instantanés Time Machine et espace purgeable', 'Time Machine snapshots and purgeable space')}</h2>
          <p>{snapshotSummary(info)}</p>
        </div>
        {side}
      </div>
      {error ? <Alert>{error}</Alert> : null}
      {result ? <p class="result-line">{result}</p> : null}
      {info.snapshots.map((s) => (
        <div class="snapshot-row">
          <span><strong>{s.date}</strong> {s.name}</span>
          {manage ? <button type="button" class="secondary" disabled={deleting} onClick={() => setAsking([s.id])}>{tr('Supprimer', 'Delete')}</button> : null}
        </div>
      ))}
      <p class="muted">
        {tr('macOS supprime lui-même ces instantanés quand la place manque : l’espace qu’ils occupent est compté comme libre par le Finder, ce qui explique un écart avec l’espace « disponible » mesuré ici.',
          'macOS deletes these snapshots by itself when space runs low: Finder counts the space they use as free, which explains the gap with the “available” space measured here.')}
      </p>
      {asking ? (
        <Dialog
          title={asking.length > 1
            ? tr(`Supprimer ${asking.length} instantanés locaux ?`, `Delete ${asking.length} local snapshots?`)
            : tr('Supprimer cet instantané local ?', 'Delete this local snapshot?')}
          onClose={() => setAsking(null)}
          actions={<>
            <button type="button" class="secondary" onClick={() => setAsking(null)}>{tr('Annuler', 'Cancel')}</button>
            <button type="button" class="danger" onClick={() => void remove(asking)}>{tr('Supprimer définitivement', 'Delete permanently')}</button>
          </>}
        >
          <p>{tr('Ces copies permettent de revenir à un état récent de vos fichiers, même sans le disque de sauvegarde. Leur suppression est ', 'These copies let you go back to a recent state of your files, even without the backup disk. Deleting them is ')}
            <strong>{tr('définitive', 'permanent')}</strong>.</p>
          <p>{tr('Les sauvegardes Time Machine de votre disque externe ne sont pas touchées. macOS peut demander votre mot de passe.',
            'The Time Machine backups on your external disk are not touched. macOS may ask for your password.')}</p>
        </Dialog>
      ) : null}
    </section>
  );
}
