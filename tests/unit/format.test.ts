import { afterEach, describe, expect, test } from 'vitest';
import { deleteWord, plural, setLanguage, tr } from '../../src/env';
import { formatBytes, formatCost, formatDate, formatDateTime, formatGib, formatNumber } from '../../src/format';

const nb = '\u202f'; // French digit grouping

afterEach(() => setLanguage('fr', ''));

describe('formatBytes', () => {
  test.each([
    [undefined, '—', '—'],
    [null, '—', '—'],
    [0, '0 octets', '0 bytes'],
    [1023, `1${nb}023 octets`, '1,023 bytes'],
    [1024, '1 Kio', '1 KiB'],
    [1536, '1,5 Kio', '1.5 KiB'],
    [1024 * 1024 * 1.25, '1,3 Mio', '1.3 MiB'],
    [5 * 1024 ** 3, '5 Gio', '5 GiB'],
    [2048 * 1024 ** 4, `2${nb}048 Tio`, '2,048 TiB'],
  ])('%s', (bytes, fr, en) => {
    setLanguage('fr');
    expect(formatBytes(bytes)).toBe(fr);
    setLanguage('en');
    expect(formatBytes(bytes)).toBe(en);
  });
});

describe('other formatters', () => {
  test('GiB figures, numbers and costs in both languages', () => {
    setLanguage('fr');
    expect(formatGib(1.5 * 1024 ** 3)).toBe('1,5 Gio');
    expect(formatGib(100 * 1024 ** 2)).toBe('0,1 Gio');
    expect(formatNumber(1234567)).toBe(`1${nb}234${nb}567`);
    expect(formatNumber(undefined)).toBe('—');
    expect(formatCost(0.004)).toBe('< 0,01 $');
    expect(formatCost(0.0123)).toBe('≈ 0,012 $');
    expect(formatCost(2)).toBe('≈ 2 $');
    setLanguage('en');
    expect(formatGib(1.5 * 1024 ** 3)).toBe('1.5 GiB');
    expect(formatNumber(1234567)).toBe('1,234,567');
    expect(formatCost(0.004)).toBe('< $0.01');
    expect(formatCost(0.0123)).toBe('≈ $0.012');
  });

  test('dates: 0 or nothing is unknown, otherwise the locale decides', () => {
    setLanguage('fr');
    expect(formatDate(0)).toBe('Inconnue');
    expect(formatDateTime(undefined)).toBe('Inconnue');
    expect(formatDate(1700000000)).toBe(new Date(1700000000 * 1000).toLocaleDateString('fr-FR'));
    setLanguage('en');
    expect(formatDate(0)).toBe('Unknown');
    expect(formatDateTime(1700000000)).toBe(
      new Date(1700000000 * 1000).toLocaleString('en-US', { dateStyle: 'short', timeStyle: 'short' }),
    );
  });
});

describe('texts', () => {
  test.each([
    [0, 'fichier', 'files'],
    [1, 'fichier', 'file'],
    [2, 'fichiers', 'files'],
  ])('plural of %i', (n, fr, en) => {
    setLanguage('fr');
    expect(plural(n, 'fichier', 'fichiers', 'file', 'files')).toBe(fr);
    setLanguage('en');
    expect(plural(n, 'fichier', 'fichiers', 'file', 'files')).toBe(en);
  });

  test('tr and the confirmation word follow the language', () => {
    setLanguage('fr');
    expect([tr('Oui', 'Yes'), deleteWord()]).toEqual(['Oui', 'SUPPRIMER']);
    setLanguage('en');
    expect([tr('Oui', 'Yes'), deleteWord()]).toEqual(['Yes', 'DELETE']);
  });
});
