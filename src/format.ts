import { lang, locale, tr } from './env';

const unitsFr = ['octets', 'Kio', 'Mio', 'Gio', 'Tio'];
const unitsEn = ['bytes', 'KiB', 'MiB', 'GiB', 'TiB'];

const known = (v: number | null | undefined): v is number => typeof v === 'number' && Number.isFinite(v);

export function formatBytes(bytes: number | null | undefined): string {
  if (!known(bytes)) return '—';
  let index = 0;
  let value = bytes;
  while (value >= 1024 && index < 4) {
    value /= 1024;
    index += 1;
  }
  const text = value.toLocaleString(locale(), { maximumFractionDigits: index === 0 ? 0 : 1 });
  return `${text} ${(lang === 'en' ? unitsEn : unitsFr)[index]}`;
}

export function formatGib(bytes: number | null | undefined): string {
  if (!known(bytes)) return '—';
  const text = (bytes / 1073741824).toLocaleString(locale(), { maximumFractionDigits: 1 });
  return `${text} ${tr('Gio', 'GiB')}`;
}

export function formatNumber(n: number | null | undefined): string {
  return known(n) ? n.toLocaleString(locale()) : '—';
}

export function formatDate(seconds: number | null | undefined): string {
  if (!known(seconds) || seconds === 0) return tr('Inconnue', 'Unknown');
  return new Date(seconds * 1000).toLocaleDateString(locale());
}

export function formatDateTime(seconds: number | null | undefined): string {
  if (!known(seconds) || seconds === 0) return tr('Inconnue', 'Unknown');
  return new Date(seconds * 1000).toLocaleString(locale(), { dateStyle: 'short', timeStyle: 'short' });
}

export function formatCost(dollars: number): string {
  if (!(dollars >= 0.01)) return tr('< 0,01 $', '< $0.01');
  const x = dollars.toLocaleString(locale(), { maximumFractionDigits: 3 });
  return lang === 'en' ? `≈ $${x}` : `≈ ${x} $`;
}
