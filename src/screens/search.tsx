// The search section: files and folders found by location, kind, size, age, extension and name, listed with their
// risk class; ticked hits go to the cleanup dialog. With a configured AI provider a sentence fills the filters.
import { useEffect, useMemo, useState } from 'preact/hooks';
import { api, type SearchHit, type SearchSpec } from '../api';
import { inNativeWindow } from '../bridge';
import { Alert, Dialog, Heading, Progress } from '../components';
import { browserOnlyText, isDevProfile, platform, tr } from '../env';
import { formatBytes, formatCost, formatDate, formatNumber } from '../format';
import { nextJobId } from '../jobs';
import { parentPath, tildePath } from '../paths';
import { RiskBadge, RiskNote } from '../risk';
import { useStore } from '../store';
import type { Cleanup } from '../stores/cleanup';
import { createSearch, defaultSearchSpec, examples, maxSentence, numberField, sentenceOffered, splitList } from '../stores/search';
import { ConsentBox } from './aiCommon';
import { CleanupDialog, type DialogItem } from './cleanup';
import { Icon } from './explorerIcons';

/** The places a search can start from, with the names Linux gives its folders. */
export function locationOptions(): [string, string][] {
  const all: [string, string, boolean][] = [
    ['analyse', tr('Dernier dossier analysé', 'Last scanned folder'), true],
    ['home', tr('Dossier personnel', 'Home folder'), true],
    ['downloads', tr('Téléchargements', 'Downloads'), true],
    ['documents', tr('Documents', 'Documents'), true],
    ['desktop', tr('Bureau', 'Desktop'), true],
    ['pictures', tr('Images', 'Pictures'), true],
    ['movies', tr('Vidéos', 'Videos'), true],
    ['music', tr('Musique', 'Music'), true],
    ['projects', tr('Projets', 'Projects'), isDevProfile()],
    ['library', tr('Données d’applications (.local/share)', 'App data (.local/share)'), true],
    ['icloud', 'iCloud Drive', true],
  ];
  return all.filter((o) => o[2]).map(([v, l]) => [v, l]);
}

const kindOptions = (): [string, string][] => [
  ['any', tr('Tout', 'Everything')], ['file', tr('Fichiers', 'Files')], ['dir', tr('Dossiers', 'Folders')], ['project', tr('Projets', 'Projects')],
];
const sortOptions = (): [string, string][] => [
  ['size', tr('Plus gros d’abord', 'Largest first')], ['oldest', tr('Plus anciens d’abord', 'Oldest first')], ['newest', tr('Plus récents d’abord', 'Newest first')],
];

export function SearchView({ cleanup, home, explore }: { cleanup: Cleanup; home: string; explore: (path: string, focus?: string) => void }) {
  const search = useMemo(() => createSearch({
    native: inNativeWindow(), browserOnlyText, nextJobId: () => nextJobId(), runSearch: api.runSearch, cancelSearch: api.cancelSearch,
    aiStatus: api.aiStatus, setAiConsent: api.setAiConsent, aiInterpretSearch: api.aiInterpretSearch,
  }), []);
  const s = useStore(search.store);
  useEffect(() => void search.start(), []);
  const ai = sentenceOffered(s);
  const aiLabel = s.status?.label ?? '';
  const [pending, setPending] = useState<DialogItem[] | null>(null);
  const spec = s.spec ?? defaultSearchSpec();
  const edit = (field: keyof SearchSpec, value: unknown) => search.store.dispatch({ type: 'edit', field, value });
  const busy = s.busy !== 'none';
  const hits = s.result?.hits ?? [];
  const ticked = hits.filter((h) => s.ticked.includes(h.path));

  const select = (label: string, field: keyof SearchSpec, options: [string, string][]) => (
    <label class="field">
      <span>{label}</span>
      <select value={String(spec[field])} onChange={(e) => edit(field, (e.target as HTMLSelectElement).value)}>
        {options.map(([v, l]) => <option value={v}>{l}</option>)}
        {options.some(([v]) => v === spec[field]) ? null : <option value={String(spec[field])}>{String(spec[field])}</option>}
      </select>
    </label>
  );
  const number = (label: string, field: keyof SearchSpec) => (
    <label class="field">
      <span>{label}</span>
      <input type="number" min={0} value={String(spec[field])} onInput={(e) => edit(field, numberField((e.target as HTMLInputElement).value))} />
    </label>
  );
  const list = (label: string, field: 'extensions' | 'nameContains', placeholder: string) => (
    <ListField label={label} value={spec[field]} placeholder={placeholder} onChange={(v) => edit(field, v)} />
  );
  const showIn = (h: SearchHit) => (h.kind === 'dir' ? explore(h.path) : explore(parentPath(h.path), h.path));

  return (
    <>
      <Heading
        eyebrow={tr('RECHERCHE', 'SEARCH')}
        title={tr('Recherche', 'Search')}
        subtitle={ai
          ? tr(
            `Décrivez ce que vous cherchez : ${aiLabel} le traduit en filtres, et Zembrol cherche sur cet ordinateur. Seule votre question est envoyée.`,
            `Describe what you are looking for: ${aiLabel} turns it into filters, and Zembrol searches this computer. Only your question is sent.`,
          )
          : tr(
            'Retrouvez vos fichiers par emplacement, taille, ancienneté, type ou nom. Tout reste sur cet ordinateur.',
            'Find your files by location, size, age, type or name. Everything stays on this computer.',
          )}
      />
      {s.error ? <Alert>{s.error}</Alert> : null}
      {ai ? (
        <section class="panel ai-sentence">
          <form class="row" onSubmit={(e) => { e.preventDefault(); search.ask(); }}>
            <Icon name="sparkles" />
            <input
              type="text"
              class="sentence"
              aria-label={tr('Votre recherche', 'Your search')}
              maxLength={maxSentence}
              value={s.sentence}
              placeholder={isDevProfile()
                ? tr('Ex. : mes projets abandonnés depuis un an', 'E.g. my projects abandoned for a year')
                : tr('Ex. : les vidéos de plus de 1 Go dans mes téléchargements', 'E.g. videos over 1 GB in my downloads')}
              onInput={(e) => search.store.dispatch({ type: 'sentence', text: (e.target as HTMLInputElement).value })}
            />
            <button type="submit" class="primary" disabled={s.sentence.trim() === '' || busy}>{tr('Rechercher', 'Search')}</button>
          </form>
          <div class="row chips">
            {examples(isDevProfile()).map((x) => (
              <button type="button" class="chip" onClick={() => search.store.dispatch({ type: 'sentence', text: x })}>{x}</button>
            ))}
          </div>
        </section>
      ) : isDevProfile() ? (
        <Alert kind="warning">
          {tr(
            'Recherche en langage naturel indisponible sans clé API (voir Paramètres). Les filtres ci-dessous restent utilisables.',
            'Natural-language search is unavailable without an API key (see Settings). The filters below still work.',
          )}
        </Alert>
      ) : null}
      <div class="row shortcut-row">
        <span class="muted">{tr('Raccourci', 'Shortcut')}</span>
        <button type="button" class="chip" disabled={busy} onClick={() => void search.largest()}>
          <Icon name="fileWarning" /> {tr('Les plus gros fichiers', 'The largest files')}
        </button>
      </div>
      {s.busy === 'ai' ? (
        <Progress value={null} label={tr(`${aiLabel || 'L’IA'} interprète votre demande…`, `${aiLabel || 'The AI'} is interpreting your request…`)} />
      ) : null}
      {s.spec || !ai ? (
        <section class="panel search-filters">
          <h2>{tr('Filtres', 'Filters')}</h2>
          <p class="muted">
            {spec.explanation || tr('Réglez les filtres puis lancez la recherche.', 'Set the filters, then run the search.')}
            {s.cost ? ` · ${formatCost(s.cost)}` : ''}
          </p>
          <div class="filter-grid">
            {select(tr('Emplacement', 'Location'), 'location', locationOptions())}
            {select('Type', 'kind', kindOptions())}
            {number(tr('Taille min. (Mio)', 'Min. size (MiB)'), 'minSizeMib')}
            {number(tr('Taille max. (Mio)', 'Max. size (MiB)'), 'maxSizeMib')}
            {number(tr('Inactif depuis (jours)', 'Inactive for (days)'), 'olderThanDays')}
            {number(tr('Modifié depuis moins de (jours)', 'Modified within (days)'), 'newerThanDays')}
            {list('Extensions', 'extensions', tr('toutes', 'all'))}
            {list(tr('Nom contient', 'Name contains'), 'nameContains', '—')}
            {select(tr('Tri', 'Sort'), 'sort', sortOptions())}
          </div>
          <div class="row">
            {s.busy === 'search' ? (
              <button type="button" class="danger" onClick={search.stop}>{tr('Arrêter', 'Stop')}</button>
            ) : (
              <button type="button" class="primary" onClick={() => void search.run(spec)}>
                <Icon name="search" />{' '}
                {spec.explanation ? tr('Relancer avec ces filtres', 'Search again with these filters') : tr('Rechercher', 'Search')}
              </button>
            )}
            <span class="muted">{tr('Sans nouvel appel à l’IA.', 'No new AI call.')}</span>
          </div>
        </section>
      ) : null}
      {s.busy === 'search' ? <Progress value={null} label={tr('Recherche sur le disque…', 'Searching the disk…')} /> : null}
      {s.result ? (
        <>
          {ticked.length > 0 ? (
            <div class="action-bar">
              <span>
                <strong>{tr(`${formatNumber(ticked.length)} coché(s)`, `${formatNumber(ticked.length)} selected`)}</strong>
                {' · '}{formatBytes(ticked.reduce((t, h) => t + (h.allocated ?? 0), 0))}
              </span>
              <button type="button" class="danger" onClick={() => setPending(ticked.map((h) => ({ path: h.path, fingerprint: h.fingerprint, name: h.name })))}>
                {tr('Supprimer…', 'Delete…')}
              </button>
            </div>
          ) : null}
          <section class="panel">
            <h2>
              {formatNumber(hits.length)}{s.result.truncated ? '+' : ''} {tr('résultat(s)', 'result(s)')}
            </h2>
            <p class="muted">{tr('Dans', 'In')} {tildePath(s.result.root, home)}</p>
            {hits.length === 0 ? (
              <p class="muted empty-line">{tr('Aucun résultat avec ces filtres.', 'No results with these filters.')}</p>
            ) : (
              <div class="file-table search-hits" role="table">
                {hits.map((h) => {
                  const on = s.ticked.includes(h.path);
                  return (
                    <div class={on ? 'file-row checked' : 'file-row'} role="row" data-path={h.path}>
                      <input
                        type="checkbox"
                        checked={on}
                        disabled={h.risk?.level === 'protege'}
                        aria-label={tr(`Cocher ${h.name}`, `Select ${h.name}`)}
                        onChange={() => search.store.dispatch({ type: 'tick', path: h.path })}
                      />
                      <span class="file-name stacked">
                        <strong title={h.path}>{h.name}</strong>
                        <small>{tildePath(h.path, home)}{h.note ? ` · ${h.note}` : ''}</small>
                        <RiskNote risk={h.risk} />
                      </span>
                      <span class="file-date">{formatDate(h.activityUnix)}</span>
                      <span class="file-size-text">{formatBytes(h.allocated)}</span>
                      <span class="file-risk"><RiskBadge risk={h.risk} /></span>
                      <span class="row-actions">
                        {h.kind !== 'dir' ? (
                          <button type="button" class="icon-btn" title={tr('Aperçu rapide', 'Quick Look')} aria-label={tr('Aperçu rapide', 'Quick Look')} onClick={() => void api.quickLook(h.path).catch(() => {})}>
                            <Icon name="eye" />
                          </button>
                        ) : null}
                        <button type="button" class="icon-btn" title={tr('Afficher dans l’explorateur', 'Show in Explorer')} aria-label={tr('Afficher dans l’explorateur', 'Show in Explorer')} onClick={() => showIn(h)}>
                          <Icon name="folderSearch" />
                        </button>
                        <button type="button" class="icon-btn" title={platform.reveal} aria-label={platform.reveal} onClick={() => void api.revealInFileManager(h.path).catch(() => {})}>
                          <Icon name="external" />
                        </button>
                      </span>
                    </div>
                  );
                })}
              </div>
            )}
            {s.result.truncated ? (
              <p class="muted">{tr('Seuls les 200 premiers résultats sont affichés.', 'Only the first 200 results are shown.')}</p>
            ) : null}
          </section>
        </>
      ) : null}
      {s.consentOpen ? (
        <Dialog
          title={tr(`Envoyer votre question à ${aiLabel} ?`, `Send your question to ${aiLabel}?`)}
          onClose={() => search.store.dispatch({ type: 'consent-dialog', open: false })}
          actions={
            <>
              <button type="button" class="secondary" onClick={() => search.store.dispatch({ type: 'consent-dialog', open: false })}>
                {tr('Annuler', 'Cancel')}
              </button>
              <button type="button" class="primary" disabled={!s.consentTick} onClick={() => void search.interpret()}>
                <Icon name="send" /> {tr('Envoyer', 'Send')}
              </button>
            </>
          }
        >
          <p>
            {tr(
              `Seule votre question part vers ${aiLabel}, directement depuis votre ordinateur ; aucun nom de fichier, aucun chemin, aucun contenu :`,
              `Only your question goes to ${aiLabel}, straight from your computer; no file names, no paths, no contents:`,
            )}
          </p>
          <pre class="ai-preview">{s.sentence}</pre>
          <p class="muted small">{tr('Coût habituel : moins d’un centime de dollar par question.', 'Typical cost: less than one US cent per question.')}</p>
          <ConsentBox
            label={aiLabel}
            on={s.consentTick}
            onChange={(on) => search.store.dispatch({ type: 'consent-tick', on })}
            text={tr(
              `J’accepte que Zembrol envoie ce type de données à ${aiLabel} lorsque je le demande.`,
              `I agree that Zembrol sends this kind of data to ${aiLabel} when I ask.`,
            )}
          />
        </Dialog>
      ) : null}
      {pending ? <CleanupDialog items={pending} initialAction="trash" cleanup={cleanup} home={home} onClose={() => setPending(null)} /> : null}
    </>
  );
}

/** A comma-separated list field: edited as free text, committed as the trimmed list, shown joined by ", ". */
export function ListField(props: { label: string; value: string[]; placeholder: string; onChange: (v: string[]) => void }) {
  const joined = props.value.join(', ');
  const [text, setText] = useState<string | null>(null);
  return (
    <label class="field">
      <span>{props.label}</span>
      <input
        type="text"
        value={text ?? joined}
        placeholder={props.placeholder}
        onInput={(e) => {
          const v = (e.target as HTMLInputElement).value;
          setText(v);
          props.onChange(splitList(v));
        }}
        onBlur={() => setText(null)}
      />
    </label>
  );
}
