import { afterEach, describe, expect, test } from 'vitest';
import { defaultPlatform, mergePlatform, platform, setLanguage, setPlatform } from '../../src/env';
import { baseName, isInside, parentPath, pathCrumbs, samePath, tildePath } from '../../src/paths';

const linux = { ...defaultPlatform, os: 'linux', separator: '/', apps: false, snapshots: false };
const windows = { ...defaultPlatform, os: 'windows', separator: '\\', fileManager: 'File Explorer', snapshots: false };

afterEach(() => {
  setPlatform({ ...defaultPlatform });
  setLanguage('fr', '');
});

describe('on Windows', () => {
  test('tildePath, parentPath, samePath and crumbs', () => {
    setPlatform(windows);
    expect(tildePath('C:\\Users\\Ana\\Docs', 'C:\\Users\\ana')).toBe('~\\Docs');
    expect(tildePath('C:\\Users\\Anabel', 'C:\\Users\\Ana')).toBe('C:\\Users\\Anabel');
    expect(tildePath('c:\\users\\ana', 'C:\\Users\\Ana')).toBe('~');
    expect(parentPath('C:\\Windows')).toBe('C:\\');
    expect(parentPath('C:\\')).toBe('C:\\');
    expect(parentPath('C:/Users/ana')).toBe('C:/Users');
    expect(samePath('C:\\A', 'c:\\a')).toBe(true);
    expect(baseName('C:\\Users\\ana\\')).toBe('ana');
    expect(pathCrumbs('C:\\Users\\ana')).toEqual([
      { label: 'C:', path: 'C:\\' },
      { label: 'Users', path: 'C:\\Users' },
      { label: 'ana', path: 'C:\\Users\\ana' },
    ]);
  });
});

describe('on Linux, where only "/" separates', () => {
  test.each([
    ['/', '/'],
    ['/home', '/'],
    ['/home/ana/a\\b', '/home/ana'],
    ['notes.txt', 'notes.txt'],
    ['a\\b', 'a\\b'],
  ])('parentPath(%s) = %s', (path, parent) => {
    setPlatform(linux);
    expect(parentPath(path)).toBe(parent);
  });

  test('names, containment, home and crumbs', () => {
    setPlatform(linux);
    expect(baseName('/home/ana/a\\b')).toBe('a\\b');
    expect(baseName('/')).toBe('/');
    expect(samePath('/Home', '/home')).toBe(false);
    expect(isInside('/home/ana/x', '/home/ana')).toBe(true);
    expect(isInside('/home/anabel', '/home/ana')).toBe(false);
    expect(isInside('/home/ana\\x', '/home/ana')).toBe(false);
    expect(isInside('/etc', '/')).toBe(true);
    expect(tildePath('/home/ana/Docs', '/home/ana')).toBe('~/Docs');
    expect(tildePath('/home/ana/Docs', '')).toBe('/home/ana/Docs');
    expect(pathCrumbs('/home/ana')).toEqual([
      { label: 'home', path: '/home' },
      { label: 'ana', path: '/home/ana' },
    ]);
  });

  test('the platform answer is merged over the defaults and drives the texts', () => {
    const merged = mergePlatform({ os: 'linux', separator: '/', apps: false, snapshots: 'no', extra: 1 });
    expect(merged).toEqual({ ...defaultPlatform, os: 'linux', apps: false });
    setPlatform(merged);
    expect([platform.name, platform.mac, platform.separator, platform.rootLabel]).toEqual(['Linux', false, '/', 'Système de fichiers']);
    setLanguage('en');
    expect([platform.trash, platform.reveal]).toEqual(['Trash', 'Show in file manager']);
    setPlatform(windows);
    expect([platform.name, platform.separator, platform.theTrash, platform.rootLabel]).toEqual(['Windows', '\\', 'the Recycle Bin', null]);
  });

  test('the defaults read as macOS', () => {
    expect([platform.name, platform.mac, platform.rootLabel, platform.fileManager]).toEqual(['macOS', true, 'Macintosh HD', 'Finder']);
  });
});
