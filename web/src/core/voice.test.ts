import { describe, expect, it } from 'vitest';
import { effectiveVoiceLang } from './voice';

describe('effective voice language', () => {
  it.each([
    ['fr-FR', 'de-DE', 'en', 'fr-FR'],
    ['auto', 'pt-BR', 'en', 'pt-BR'],
    ['', 'ca-ES', 'en', 'ca-ES'],
    ['auto', 'en', 'en-GB', 'en-GB'],
    ['auto', 'en', '', 'es-ES'],
  ])('stored %s, locale %s, browser %s → %s', (stored, locale, browser, out) => {
    expect(effectiveVoiceLang(stored, () => locale, browser)).toBe(out);
  });
});
