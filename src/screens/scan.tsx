// The Measure tab: choosing a folder, following and stopping the scan. The locations grid and the result panels
// belong to the full Measure screen and are not part of this build yet.
import { Alert, Heading, Progress } from '../components';
import { errorText } from '../bridge';
import { tr } from '../env';
import { formatBytes, formatNumber } from '../format';
import { pickFolder } from '../framework';
import { Icon } from '../icons';
import { tildePath } from '../paths';
import { useStore } from '../store';
import type { TreeScan } from '../stores/treeScan';

export function ScanView({ tree, home }: { tree: TreeScan; home: string }) {
  const s = useStore(tree.store);
  const scanning = s.root !== null;
  const choose = async () => {
    try {
      const path = await pickFolder(tr('Choisir un dossier à analyser', 'Choose a folder to scan'));
      if (path) await tree.start(path);
    } catch (e) {
      tree.store.dispatch({ type: 'browser-only', error: errorText(e) });
    }
  };
  return (
    <>
      <Heading
        title={tr('Analyse du stockage', 'Storage scan')}
        subtitle={tr(
          'Mesurez précisément un dossier, un disque ou un volume externe, sans rien modifier.',
          'Measure a folder, a disk or an external volume precisely, without changing anything.',
        )}
        actions={
          <button type="button" class="primary" disabled={scanning} onClick={() => void choose()}>
            <Icon name="folderOpen" /> {tr('Choisir un dossier…', 'Choose a folder…')}
          </button>
        }
      />
      {s.error ? <Alert>{s.error}</Alert> : null}
      {scanning && s.progress ? (
        <Progress
          value={null}
          cancelLabel={tr('Arrêter l’analyse', 'Stop the scan')}
          onCancel={tree.cancel}
          label={
            <>
              <span>
                {tr('Analyse de', 'Scanning')} <strong>{tildePath(s.root ?? '', home)}</strong>
                {' · '}{formatNumber(s.progress.files)} {tr('fichiers', 'files')}
                {' · '}{formatBytes(s.progress.allocated)}
              </span>
              <small class="progress-current">{tildePath(s.progress.current, home)}</small>
            </>
          }
        />
      ) : null}
      {scanning && s.stalled ? (
        <Alert kind="warning">
          {tr(
            'L’analyse ne progresse plus depuis quelques secondes. Le système attend peut-être votre réponse à une demande d’accès, ou un disque lent répond mal : vérifiez les fenêtres ouvertes, éventuellement derrière Zembrol.',
            'The scan has not progressed for a few seconds. The system may be waiting for you to answer an access request, or a slow disk is struggling: check open windows, possibly behind Zembrol.',
          )}
        </Alert>
      ) : null}
    </>
  );
}
