import { tr } from './env';

export type RiskLevel = 'protege' | 'personnel' | 'prudence' | 'cache';

export interface Risk {
  level: RiskLevel;
  reason: string;
  cloud?: boolean;
}

const badgeClass: Record<RiskLevel, string> = {
  protege: 'protege',
  personnel: 'personnel',
  prudence: 'attention',
  cache: 'cache',
};

export function riskLabels(): Record<RiskLevel, string> {
  return {
    protege: tr('Protégé', 'Protected'),
    personnel: tr('Personnel', 'Personal'),
    prudence: tr('Prudence', 'Caution'),
    cache: tr('Cache', 'Cache'),
  };
}

export function RiskBadge({ risk }: { risk: Risk }) {
  return (
    <span class={`risk ${badgeClass[risk.level] ?? ''}`} title={risk.reason}>
      {riskLabels()[risk.level] ?? risk.level}
      {risk.cloud ? ' · cloud' : ''}
    </span>
  );
}

export function RiskNote({ risk }: { risk: Risk }) {
  if (risk.level !== 'prudence' && !risk.cloud) return null;
  return <div class="risk-note">⚠ {risk.reason}</div>;
}
