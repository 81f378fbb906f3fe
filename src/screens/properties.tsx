// The explorer's side panel for the focused entry: what it is, what it weighs, the AI assistant's opinion, and
// what can be done with it.
import type { ComponentChildren } from 'preact';
import { api, type Properties } from '../api';
import { platform, tr } from '../env';
import { formatBytes, formatDateTime, formatNumber } from '../format';
import { RiskBadge } from '../risk';
import type { AiRequest } from '../stores/aiOpinion';
import { AiItemOpinion } from './aiOpinion';
import { Icon } from './explorerIcons';

export function typeText(p: Pick<Properties, 'kind' | 'extension'>): string {
  if (p.kind === 'dir') return tr('Dossier', 'Folder');
  if (p.kind === 'symlink') return tr('Lien symbolique', 'Symbolic link');
  if (p.extension) return tr(`Fichier .${p.extension}`, `.${p.extension} file`);
  return tr('Fichier', 'File');
}

export interface PropertyRow { term: string; value: ComponentChildren; title?: string }

/** The facts shown, in order; rows that do not apply to the entry are left out. */
export function propertyRows(p: Properties): PropertyRow[] {
  const dir = p.kind === 'dir';
  const rows: PropertyRow[] = [{ term: 'Type', value: typeText(p) }];
  if (p.symlinkTarget) rows.push({ term: tr('Cible', 'Target'), value: p.symlinkTarget });
  rows.push({ term: tr('Espace occupé', 'Space used'), value: p.allocated === null ? tr('Non mesuré', 'Not measured') : formatBytes(p.allocated) });
  rows.push({ term: tr('Taille logique', 'Logical size'), value: p.logical === null ? tr('Non mesurée', 'Not measured') : formatBytes(p.logical) });
  if (dir) {
    rows.push({ term: tr('Fichiers', 'Files'), value: formatNumber(p.files) });
    rows.push({ term: tr('Sous-dossiers', 'Subfolders'), value: formatNumber(p.dirs) });
  }
  if (p.denied) rows.push({ term: tr('Inaccessibles', 'Inaccessible'), value: formatNumber(p.denied) });
  rows.push({ term: tr('Création', 'Created'), value: formatDateTime(p.createdUnix) });
  rows.push({ term: tr('Modification', 'Modified'), value: formatDateTime(p.modifiedUnix) });
  rows.push({
    term: tr('Dernier accès', 'Last opened'),
    title: tr('Le système ne met pas toujours à jour cette date', 'The system does not always update this date'),
    value: <>{formatDateTime(p.accessedUnix)} <span class="muted">{tr('(indicatif)', '(approximate)')}</span></>,
  });
  rows.push({
    term: 'Permissions',
    value: `${p.mode ? `${p.mode} · ` : ''}${p.readable ? tr('lisible', 'readable') : tr('accès refusé', 'access denied')}`,
  });
  if (!dir && p.hardLinks > 1) rows.push({ term: tr('Liens physiques', 'Hard links'), value: formatNumber(p.hardLinks) });
  if (p.cloudOnly) rows.push({ term: 'Cloud', value: tr('Présent uniquement dans le cloud', 'Only in the cloud') });
  return rows;
}

export function PropertiesPanel(props: {
  properties: Properties;
  selected: boolean;
  onToggle: () => void;
  onOpen: () => void;
  analyze: (path: string) => void;
  onRemove: (action: 'trash' | 'delete') => void;
  aiRequest: AiRequest | null;
}) {
  const p = props.properties;
  const dir = p.kind === 'dir';
  const reveal = () => void api.revealInFileManager(p.path).catch(() => {});
  return (
    <div class="properties">
      <h2 title={p.path}>{p.name}</h2>
      <div class="prop-path">{p.path}</div>
      <RiskBadge risk={p.risk} />
      {p.risk?.reason ? <p class="prop-reason">{p.risk.reason}</p> : null}
      <dl class="prop-list">
        {propertyRows(p).map((r) => (
          <>
            <dt title={r.title}>{r.term}</dt>
            <dd>{r.value}</dd>
          </>
        ))}
      </dl>
      <AiItemOpinion path={p.path} request={props.aiRequest} />
      <div class="prop-actions">
        {dir ? (
          <button type="button" class="secondary" onClick={props.onOpen}>
            <Icon name="folder" /> {tr('Ouvrir', 'Open')}
          </button>
        ) : null}
        <button type="button" class="secondary" onClick={reveal}>
          <Icon name="external" /> {platform.reveal}
        </button>
        {dir ? (
          <button type="button" class="secondary" onClick={() => props.analyze(p.path)}>
            <Icon name="folderSearch" /> {tr('Analyser ce dossier', 'Scan this folder')}
          </button>
        ) : null}
        {p.risk?.level === 'protege' ? (
          <p class="muted">{tr('Élément protégé : il ne peut pas être ajouté au nettoyage.', 'Protected item: it cannot be added to a cleanup.')}</p>
        ) : (
          <>
            <button type="button" class={props.selected ? 'secondary' : 'primary'} onClick={props.onToggle}>
              <Icon name={props.selected ? 'minus' : 'plus'} />{' '}
              {props.selected ? tr('Retirer de la sélection', 'Remove from selection') : tr('Ajouter à la sélection', 'Add to selection')}
            </button>
            <button type="button" class="secondary" onClick={() => props.onRemove('trash')}>
              <Icon name="trash" /> {tr('Placer dans la Corbeille', `Move to ${platform.theTrash}`)}
            </button>
            <button type="button" class="danger" onClick={() => props.onRemove('delete')}>
              {tr('Supprimer définitivement…', 'Delete permanently…')}
            </button>
          </>
        )}
      </div>
    </div>
  );
}
