import { beforeEach, describe, expect, it, vi } from 'vitest';
import { currentLanguage, detectLanguage, fill, lookup } from './i18n';
import { es as first } from './texts';
import { en } from './texts-en';
import { esMore } from './texts-es-more';

const es = { ...first, ...esMore };

beforeEach(() => localStorage.clear());

describe('tables', () => {
  const placeholders = (s: string) => [...s.matchAll(/\{([a-z]+)\}/g)].map((m) => m[1]).sort();

  it('hold the same keys', () => {
    expect(Object.keys(en).sort()).toEqual(Object.keys(es).sort());
    // A key is either on the first screen or in the later table, never in both.
    expect(Object.keys(first).filter((key) => key in esMore)).toEqual([]);
  });

  it('use the same placeholders per key', () => {
    for (const key of Object.keys(es) as (keyof typeof es)[]) {
      expect({ key, ph: placeholders(en[key]) }).toEqual({ key, ph: placeholders(es[key]) });
    }
  });

  it('never leave a text empty', () => {
    for (const table of [es, en]) {
      for (const v of Object.values(table)) expect(v.length).toBeGreaterThan(0);
    }
  });
});

describe('detection', () => {
  it.each([
    [{ languages: ['pt-BR', 'es-ES'] }, 'es'],
    [{ languages: ['pt-BR'] }, 'en'],
    [{ languages: ['EN-gb', 'es'] }, 'en'],
    [{ languages: [], language: 'es-AR' }, 'es'],
    [{ language: 'de' }, 'en'],
    [{}, 'en'],
  ])('%j → %s', (nav, lang) => {
    expect(detectLanguage(nav)).toBe(lang);
  });

  it('a stored choice wins, an unknown one is ignored', () => {
    localStorage.setItem('ruvo_lang', 'en');
    expect(currentLanguage({ languages: ['es'] })).toBe('en');
    localStorage.setItem('ruvo_lang', 'fr');
    expect(currentLanguage({ languages: ['es-ES'] })).toBe('es');
  });
});

describe('lookup', () => {
  it('fills a placeholder and keeps the rest of the sentence', () => {
    expect(lookup('es')('compact.done', { count: 3 })).toBe(
      'Conversación compactada: 3 mensajes resumidos.',
    );
    expect(lookup('en')('compact.done', { count: 3 })).toBe(
      'Conversation compacted: 3 messages summarized.',
    );
  });

  it.each([
    ['{a} y {a}', { a: 1 }, '1 y 1'],
    ['{a} y {b}', { a: 'x' }, 'x y {b}'],
    ['sin nada', { a: 'x' }, 'sin nada'],
    ['{a}', { a: '{b}', b: 'z' }, 'z'],
    ['{a}', undefined, '{a}'],
  ])('fill(%s, %j) → %s', (text, vars, out) => {
    expect(fill(text, vars)).toBe(out);
  });

  it('shows texts as written, with typographic characters', () => {
    expect(lookup('en')('commands.renamed', { name: 'Plan' })).toBe('Renamed to “Plan”.');
    expect(lookup('es')('saved')).toBe('Guardado ✓');
  });

  it('falls back to the key for a key neither table has', () => {
    const t = lookup('es') as (k: string) => string;
    expect(t('no.such.key')).toBe('no.such.key');
  });
});

describe('tables that load when chosen', () => {
  it('Spanish is at hand at once; English reads Spanish until its table has arrived', async () => {
    vi.resetModules();
    vi.doUnmock('./texts-en');
    const fresh = await import('./i18n');
    expect(fresh.languageReady('es')).toBe(true);
    expect(fresh.languageReady('en')).toBe(false);
    expect(fresh.lookup('en')('new')).toBe('Nuevo');
    await fresh.loadLanguage('en');
    expect(fresh.languageReady('en')).toBe(true);
    expect(fresh.lookup('en')('new')).toBe('New');
  });

  it('Spanish past the first screen reads as nothing, never as its key, until it arrives', async () => {
    vi.resetModules();
    const fresh = await import('./i18n');
    const t = fresh.lookup('es');
    expect(t('new')).toBe('Nuevo');
    expect(t('saved')).toBe('');
    expect((t as (k: string) => string)('no.such.key')).toBe('');
    await fresh.loadLanguage('es');
    expect(t('saved')).toBe('Guardado ✓');
    expect(fresh.lookup('es')('compact.done', { count: 2 })).toBe(
      'Conversación compactada: 2 mensajes resumidos.',
    );
    expect((t as (k: string) => string)('no.such.key')).toBe('no.such.key');
  });

  it('a table that cannot be fetched fails the load and can be tried again', async () => {
    vi.resetModules();
    vi.doMock('./texts-en', () => {
      throw new Error('offline');
    });
    const fresh = await import('./i18n');
    await expect(fresh.loadLanguage('en')).rejects.toThrow();
    expect(fresh.languageReady('en')).toBe(false);
    vi.doUnmock('./texts-en');
    vi.resetModules();
    await expect(fresh.loadLanguage('en')).resolves.toBeUndefined();
    expect(fresh.lookup('en')('new')).toBe('New');
  });
});
