export const VOICE_KEY = 'ruvo_voice_lang';

export const VOICE_LANGS: readonly (readonly [string, string])[] = [
  ['auto', 'Automático (detecta tu idioma)'],
  ['es-ES', 'Español (España)'],
  ['es-MX', 'Español (Latinoamérica)'],
  ['en-US', 'English (US)'],
  ['en-GB', 'English (UK)'],
  ['ca-ES', 'Català'],
  ['pt-BR', 'Português (Brasil)'],
  ['pt-PT', 'Português (Portugal)'],
  ['fr-FR', 'Français'],
  ['de-DE', 'Deutsch'],
  ['it-IT', 'Italiano'],
];

export function storedVoiceLang(): string {
  try {
    return localStorage.getItem(VOICE_KEY) || 'auto';
  } catch {
    return 'auto';
  }
}

/** The language for dictation, voice mode and read-aloud. */
export function effectiveVoiceLang(
  stored: string = storedVoiceLang(),
  resolvedLocale: () => string = () => Intl.DateTimeFormat().resolvedOptions().locale,
  browserLang: string | undefined = typeof navigator !== 'undefined'
    ? navigator.language
    : undefined,
): string {
  if (stored && stored !== 'auto') {
    return stored;
  }
  let locale = '';
  try {
    locale = resolvedLocale();
  } catch {
    locale = '';
  }
  if (locale.includes('-')) {
    return locale;
  }
  return browserLang || 'es-ES';
}
