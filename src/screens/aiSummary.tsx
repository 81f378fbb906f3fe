// The AI assistant's opinion on a global cleanup result, under the screen's figures: per-category totals sent
// on request, after the user has seen them, and a short summary with up to three suggested actions.
import { useEffect, useMemo } from 'preact/hooks';
import { providerCostNote, providerRegionNote, type CategorySummary } from '../ai';
import { api } from '../api';
import { inNativeWindow } from '../bridge';
import { Alert, Dialog, LogoLoader } from '../components';
import { tr } from '../env';
import { formatCost } from '../format';
import { Icon } from '../icons';
import { useStore } from '../store';
import { createAiSummary, summaryShown } from '../stores/aiSummary';
import { ConsentBox, JsonPreview } from './aiCommon';

export function AiCleanupSummary({ categories }: { categories: CategorySummary[] }) {
  const box = useMemo(() => createAiSummary({
    native: inNativeWindow(),
    aiStatus: api.aiStatus,
    aiSummaryPreview: api.aiSummaryPreview,
    setAiConsent: api.setAiConsent,
    aiSummarize: api.aiSummarize,
  }), []);
  const s = useStore(box.store);
  useEffect(() => void box.start(), []);

  if (!summaryShown(s)) return null;
  const status = s.status!;
  const a = s.answer;
  return (
    <section class="panel ai-box ai-summary" aria-label={tr('Avis de l’assistant IA sur ce nettoyage', 'AI assistant’s opinion on this cleanup')}>
      <div class="ai-head">
        <Icon name="sparkles" /> <strong>{tr('Avis de l’assistant IA sur ce nettoyage', 'AI assistant’s opinion on this cleanup')}</strong>
      </div>
      {s.error ? <Alert>{s.error}</Alert> : null}
      {s.waiting ? (
        <div class="ai-waiting" role="status">
          <LogoLoader size={22} /> {tr(`${status.label} analyse le résultat…`, `${status.label} is analyzing the result…`)}
        </div>
      ) : null}
      {a && !s.waiting ? (
        <div class="ai-answer">
          <p>{a.summary.overview}</p>
          <ol class="ai-actions-list">
            {a.summary.actions.map((x) => (
              <li><strong>{x.title}</strong><span class="muted small"> · {x.category}</span><br />{x.detail}</li>
            ))}
          </ol>
          <p class="muted small ai-meta">
            {a.model}{a.costUsd !== 0 ? ` · ${formatCost(a.costUsd)}` : ''}
            {' · '}{tr('avis indicatif, les règles de sécurité de Zembrol s’appliquent toujours', 'for guidance only, Zembrol’s safety rules always apply')}
          </p>
        </div>
      ) : null}
      {!s.waiting ? (
        <button type="button" class="secondary" onClick={() => void box.ask(categories)}>
          <Icon name="sparkles" /> {a ? tr('Redemander', 'Ask again') : tr('Résumer avec l’IA', 'Summarize with AI')}
        </button>
      ) : null}
      {s.preview ? (
        <Dialog
          title={tr(`Envoyer le résumé à ${status.label} ?`, `Send the summary to ${status.label}?`)}
          onClose={box.close}
          actions={
            <>
              <button type="button" class="secondary" onClick={box.close}>{tr('Annuler', 'Cancel')}</button>
              <button type="button" class="primary" disabled={!s.tick} onClick={() => void box.send(categories)}>
                <Icon name="send" /> {tr('Envoyer', 'Send')}
              </button>
            </>
          }
        >
          <p>
            {tr(
              `Seuls ces totaux par catégorie et quelques noms d’exemple partent vers ${status.label} (modèle ${status.model}), directement depuis votre ordinateur. Aucun nom n’est envoyé pour les données personnelles, et aucun contenu de fichier.`,
              `Only these per-category totals and a few example names go to ${status.label} (model ${status.model}), straight from your computer. No names are sent for personal data, and no file contents.`,
            )}
          </p>
          <p class="muted small">{providerRegionNote(status.region, status.label)} {providerCostNote(status.region, status.label)}</p>
          <JsonPreview value={s.preview} tall />
          {status.consent ? null : <ConsentBox label={status.label} on={s.tick} onChange={box.setTick} />}
        </Dialog>
      ) : null}
    </section>
  );
}
