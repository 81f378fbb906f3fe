// The AI assistant's opinion on the item shown in the properties panel: the saved answer, and on request the
// send dialog with the exact preview, then the provider's explanation.
import { useEffect, useMemo } from 'preact/hooks';
import { aiSendNotice, confidenceLabel, providerCostNote, providerRegionNote, recommendationBadge } from '../ai';
import { api } from '../api';
import { inNativeWindow } from '../bridge';
import { Alert, Dialog, LogoLoader } from '../components';
import { isDevProfile, tr } from '../env';
import { formatCost, formatDateTime } from '../format';
import { Icon } from '../icons';
import { useStore } from '../store';
import { createAiOpinion, opinionShown, type AiRequest } from '../stores/aiOpinion';
import { ConsentBox, JsonPreview } from './aiCommon';

export function AiItemOpinion({ path, request }: { path: string; request: AiRequest | null }) {
  const box = useMemo(() => createAiOpinion({
    native: inNativeWindow(),
    aiStatus: api.aiStatus,
    aiCached: api.aiCached,
    aiPreview: api.aiPreview,
    setAiConsent: api.setAiConsent,
    aiExplain: api.aiExplain,
  }), []);
  const s = useStore(box.store);
  useEffect(() => void box.start(), []);
  useEffect(() => void box.setPath(path), [path]);
  useEffect(() => box.request(request), [request, path, s.status, s.path]);

  if (!opinionShown(s, isDevProfile())) return null;
  const status = s.status!;
  const e = s.answer?.explanation;
  const badge = e ? recommendationBadge(e.recommendation) : null;
  return (
    <section class="ai-box" aria-label={tr('Avis de l’assistant IA', 'AI assistant’s opinion')}>
      <div class="ai-head"><Icon name="sparkles" /> <strong>{tr('Avis de l’assistant IA', 'AI assistant’s opinion')}</strong></div>
      {!status.configured ? (
        <p class="muted small">
          {tr(
            'Pour obtenir l’avis d’une IA, choisissez un fournisseur et un modèle dans Paramètres › Assistant IA.',
            'To get an AI opinion, choose a provider and a model in Settings › AI assistant.',
          )}
        </p>
      ) : null}
      {s.error ? <Alert>{s.error}</Alert> : null}
      {s.waiting ? (
        <div class="ai-waiting" role="status">
          <LogoLoader size={22} /> {tr(`${status.label} analyse l’élément…`, `${status.label} is analyzing the item…`)}
        </div>
      ) : null}
      {e && badge && !s.waiting ? (
        <div class="ai-answer">
          <p><span class={`risk ${badge.style}`}>{badge.label}</span> <span class="muted small">{confidenceLabel(e.confidence)}</span></p>
          <p><strong>{tr('C’est quoi ?', 'What is it?')}</strong> {e.what}</p>
          <p><strong>{tr('Origine :', 'Origin:')}</strong> {e.origin}</p>
          <p><strong>{tr('Si on le supprime :', 'If deleted:')}</strong> {e.consequence}</p>
          <p class="ai-advice">{e.advice}</p>
          <p class="muted small ai-meta">
            {s.answer!.cached
              ? tr('Explication enregistrée', 'Saved explanation')
              : `${s.answer!.model} · ${formatDateTime(s.answer!.dateUnix)}${s.answer!.costUsd !== 0 ? ` · ${formatCost(s.answer!.costUsd)}` : ''}`}
          </p>
        </div>
      ) : null}
      {status.configured && !s.waiting ? (
        <div class="ai-actions">
          <button type="button" class="secondary" onClick={() => void box.prepare(!!s.answer)}>
            <Icon name="sparkles" /> {s.answer ? tr('Redemander', 'Ask again') : tr('Expliquer avec l’IA', 'Explain with AI')}
          </button>
          {status.consent ? (
            <button type="button" class="text-button" onClick={() => void box.withdraw()}>
              {tr(`Ne plus envoyer à ${status.label}`, `Stop sending to ${status.label}`)}
            </button>
          ) : null}
        </div>
      ) : null}
      <p class="muted small">
        {tr('Avis indicatif : Zembrol applique toujours ses propres règles de sécurité.', 'For guidance only: Zembrol always applies its own safety rules.')}
      </p>
      {s.dialog && s.preview !== null ? (
        <Dialog
          title={tr(`Envoyer à ${status.label} ?`, `Send to ${status.label}?`)}
          onClose={box.close}
          actions={
            <>
              <button type="button" class="secondary" onClick={box.close}>{tr('Annuler', 'Cancel')}</button>
              <button type="button" class="primary" disabled={!s.tick} onClick={() => void box.send()}>
                <Icon name="send" /> {tr('Envoyer', 'Send')}
              </button>
            </>
          }
        >
          <p>{aiSendNotice(status)}</p>
          <p class="muted small">{providerRegionNote(status.region, status.label)}</p>
          <JsonPreview value={s.preview} />
          <p class="muted small">{providerCostNote(status.region, status.label)}</p>
          {status.consent ? null : <ConsentBox label={status.label} on={s.tick} onChange={box.setTick} />}
        </Dialog>
      ) : null}
    </section>
  );
}
