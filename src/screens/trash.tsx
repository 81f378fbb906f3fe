// The Trash panel: how much the Trash holds, and emptying it after a confirmation. The full form sits on the
// dashboard and answers the tray's "empty the Trash" entry; the compact form follows a move-to-Trash report.
import { useEffect, useRef, useState } from 'preact/hooks';
import { api, type TrashInfo } from '../api';
import { errorText, inNativeWindow } from '../bridge';
import { Alert, Dialog, Sweeper } from '../components';
import { browserOnlyText, platform, tr } from '../env';
import { BADGE_MS, canEmpty, emptiedTexts, remainingWait, trashSummary } from '../stores/cleanupTrash';
import { Glyph, pick } from './cleanupCommon';

export const EMPTY_TRASH_EVENT = 'zembrol-empty-trash';

export function TrashPanel({ version, compact = false, onEmptied }: { version?: unknown; compact?: boolean; onEmptied?: () => void }) {
  const [info, setInfo] = useState<TrashInfo | null>(null);
  const [confirming, setConfirming] = useState(false);
  const [emptying, setEmptying] = useState(false);
  const [error, setError] = useState('');
  const [result, setResult] = useState('');
  const [badge, setBadge] = useState('');
  const alive = useRef(true);
  const badgeTimer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  const box = useRef<HTMLDivElement>(null);

  useEffect(() => () => {
    alive.current = false;
    clearTimeout(badgeTimer.current);
  }, []);

  const load = () => {
    if (!inNativeWindow()) return;
    api.trashInfo().then(
      (r) => alive.current && setInfo(r && typeof r === 'object' ? r : null),
      () => alive.current && setInfo(null),
    );
  };
  useEffect(load, [version]);

  useEffect(() => {
    if (compact) return undefined;
    const onAsk = () => {
      load();
      setConfirming(true);
      box.current?.scrollIntoView({ behavior: 'smooth', block: 'center' });
    };
    window.addEventListener(EMPTY_TRASH_EVENT, onAsk);
    return () => window.removeEventListener(EMPTY_TRASH_EVENT, onAsk);
  }, [compact]);

  const empty = async () => {
    setConfirming(false);
    setEmptying(true);
    setError('');
    setResult('');
    setBadge('');
    clearTimeout(badgeTimer.current);
    const startedAt = Date.now();
    try {
      if (!inNativeWindow()) throw browserOnlyText();
      const r = await api.emptyTrash();
      await new Promise((ok) => setTimeout(ok, remainingWait(startedAt, Date.now())));
      if (!alive.current) return;
      const texts = emptiedTexts(r);
      setBadge(texts.badge);
      setResult(texts.line);
      badgeTimer.current = setTimeout(() => alive.current && setBadge(''), BADGE_MS);
      onEmptied?.();
    } catch (e) {
      if (alive.current) setError(errorText(e));
    }
    if (!alive.current) return;
    setEmptying(false);
    load();
  };

  const summary = trashSummary(info);
  const busy = emptying || badge !== '';
  const hidden = busy ? { style: { visibility: 'hidden' }, tabIndex: -1, 'aria-hidden': true } : {};

  return (
    <div ref={box} id={compact ? undefined : 'trash'} class={compact ? 'trash-panel compact' : 'panel trash-panel'}>
      <div class="trash-head">
        <Glyph name="trash" size={compact ? 16 : 20} class="trash-icon" />
        <div class="trash-text">
          <strong>{platform.trash}</strong>
          <span class="trash-summary">{summary}</span>
        </div>
        <div class="trash-action">
          <button
            type="button"
            class="danger"
            disabled={!canEmpty(info, emptying)}
            onClick={() => setConfirming(true)}
            {...hidden}
          >
            {tr('Vider la Corbeille…', `Empty ${platform.theTrash}…`)}
          </button>
          {busy ? (
            <div class="trash-status" role="status">
              {emptying ? <><Sweeper /> <span>{tr('Vidage…', 'Emptying…')}</span></> : <><Glyph name="check" class="ok" /> <span>{badge}</span></>}
            </div>
          ) : null}
        </div>
      </div>
      {error ? <Alert>{error}</Alert> : null}
      {result ? <small class="trash-result">{result}</small> : null}
      {confirming ? (
        <Dialog
          title={tr('Vider la Corbeille ?', `Empty ${platform.theTrash}?`)}
          onClose={() => setConfirming(false)}
          actions={
            <>
              <button type="button" class="secondary" onClick={() => setConfirming(false)}>{tr('Annuler', 'Cancel')}</button>
              <button type="button" class="danger" onClick={() => void empty()}>{tr('Vider définitivement', 'Empty permanently')}</button>
            </>
          }
        >
          <p>
            {pick(
              <>{summary}. Les éléments seront <strong>supprimés définitivement</strong> : il ne sera plus possible de les remettre en place.</>,
              <>{summary}. The items will be <strong>permanently deleted</strong>: you will no longer be able to put them back.</>,
            )}
          </p>
        </Dialog>
      ) : null}
    </div>
  );
}
