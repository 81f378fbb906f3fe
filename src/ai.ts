// What every AI screen shares: the records the advisor's commands answer, the provider notes that each consent
// dialog and the settings panel show, and the labels of an opinion.
import { tr } from './env';

declare const __ZEMBROL_SITE__: string;

/** The product's web site, a setting of the build. */
export const siteUrl: string = typeof __ZEMBROL_SITE__ === 'string' ? __ZEMBROL_SITE__ : 'https://zembrol.app';
/** The site as the notices name it: without its scheme. */
export const siteName = siteUrl.replace(/^https?:\/\//, '').replace(/\/$/, '');

export interface AiStatus {
  configured: boolean;
  consent: boolean;
  provider: string;
  label: string;
  model: string;
  baseUrl: string;
  needsKey: boolean;
  keyHint: string | null;
  region: string;
  policy: string;
  showNames: boolean;
}

export interface AiPreset {
  id: string;
  label: string;
  format: string;
  baseUrl: string;
  needsKey: boolean;
  region: string;
  defaultModel: string;
  urlEditable: boolean;
  policy: string;
}

export interface Explanation {
  what: string;
  origin: string;
  consequence: string;
  recommendation: string;
  confidence: string;
  advice: string;
}

export interface AiAnswer {
  explanation: Explanation;
  model: string;
  dateUnix: number;
  inputTokens: number;
  outputTokens: number;
  costUsd: number;
  cached: boolean;
}

export interface CategorySummary {
  label: string;
  items: number;
  totalBytes: number;
  checkedBytes: number;
  personal: boolean;
  examples: string[];
}

export interface SummaryAction { title: string; detail: string; category: string }
export interface SummaryAnswer {
  summary: { overview: string; actions: SummaryAction[] };
  model: string;
  inputTokens: number;
  outputTokens: number;
  costUsd: number;
}

/** Where the provider processes the data. */
export function providerRegionNote(region: string, label: string): string {
  if (region === 'local') return tr('Modèle local : rien ne quitte votre ordinateur.', 'Local model: nothing leaves your computer.');
  if (region === 'eu') return tr(`${label} est un fournisseur européen.`, `${label} is a European provider.`);
  if (region === 'us') {
    return tr(
      `${label} est un fournisseur américain : vos données peuvent être traitées hors de l’Union européenne.`,
      `${label} is a US provider: your data may be processed outside the European Union.`,
    );
  }
  return tr('Service personnalisé : vérifiez où il traite vos données.', 'Custom service: check where it processes your data.');
}

/** Who bills the requests. */
export function providerCostNote(region: string, label: string): string {
  if (region === 'local') return tr('Gratuit : le modèle tourne sur votre ordinateur.', 'Free: the model runs on your computer.');
  return tr(
    `Les frais éventuels sont facturés par ${label}, selon votre compte chez ce fournisseur.`,
    `Any fees are billed by ${label}, according to your account with this provider.`,
  );
}

/** What leaves the computer when an item is explained. */
export function aiSendNotice(s: Pick<AiStatus, 'label' | 'model' | 'showNames'>): string {
  return tr(
    `Envoyé directement de votre ordinateur à ${s.label} (modèle ${s.model}), sans passer par ${siteName}. Aucun contenu de fichier ; votre dossier personnel est remplacé par ~${s.showNames ? '' : ' et les noms de vos éléments personnels sont masqués'}.`,
    `Sent straight from your computer to ${s.label} (model ${s.model}), never through ${siteName}. No file contents; your home folder is replaced by ~${s.showNames ? '' : ' and your personal item names are masked'}.`,
  );
}

/** The custom preset is named in the interface's language; the backend sends its French label. */
export function presetLabel(p: Pick<AiPreset, 'id' | 'label'>): string {
  return p.id === 'custom' ? tr('Autre service compatible OpenAI', 'Other OpenAI-compatible service') : p.label;
}

/** The recommendation's label and the risk badge style it borrows. */
export function recommendationBadge(r: string): { label: string; style: string } {
  if (r === 'conserver') return { label: tr('À conserver', 'Keep'), style: 'protege' };
  if (r === 'supprimable') return { label: tr('Supprimable', 'Can delete'), style: 'cache' };
  return { label: tr('À vérifier', 'Check'), style: 'attention' };
}

export function confidenceLabel(c: string): string {
  if (c === 'elevee') return tr('confiance élevée', 'high confidence');
  if (c === 'moyenne') return tr('confiance moyenne', 'medium confidence');
  return tr('confiance faible', 'low confidence');
}

export const consentBoxText = (label: string) =>
  tr(
    `J’accepte que Zembrol envoie ce type de métadonnées à ${label} lorsque je le demande.`,
    `I agree that Zembrol sends this kind of metadata to ${label} when I ask.`,
  );
