import { loadOnce } from './load-once';
import { es, type TextKey } from './texts';

export type { TextKey } from './texts';
export type Lang = 'es' | 'en';
export type Vars = Record<string, string | number>;
export type Lookup = (key: TextKey, vars?: Vars) => string;

const LANG_KEY = 'ruvo_lang';
// Spanish is always here for the first screen; the rest of Spanish follows the first paint, and
// another language's table arrives when it is first chosen.
const spanish: Record<string, string> = { ...es };
const tables: Partial<Record<Lang, Readonly<Record<string, string>>>> = { es: spanish };
let spanishComplete = false;
const loadSpanish = loadOnce(() =>
  import('./texts-es-more').then((m) => {
    Object.assign(spanish, m.esMore);
    spanishComplete = true;
  }),
);
const loadEnglish = loadOnce(() =>
  import('./texts-en').then((m) => {
    tables.en = m.en;
  }),
);

/** Whether a language can be shown without waiting: its first screen's texts are here. */
export function languageReady(lang: Lang): boolean {
  return tables[lang] !== undefined;
}

/**
 * Brings a language's whole table in (one fetch, once). A failed fetch (offline with no cached
 * copy) rejects and may be tried again; the interface stays in the language it has.
 */
export function loadLanguage(lang: Lang): Promise<void> {
  if (lang === 'es') {
    return spanishComplete ? Promise.resolve() : loadSpanish();
  }
  return languageReady(lang) ? Promise.resolve() : loadEnglish();
}

interface NavigatorLike {
  languages?: readonly string[];
  language?: string;
}

/** The first preferred browser language that we have, else English. */
export function detectLanguage(nav: NavigatorLike = navigator): Lang {
  const list = nav.languages && nav.languages.length ? nav.languages : [nav.language ?? ''];
  for (const tag of list) {
    const base = (tag ?? '').toLowerCase().split('-')[0];
    if (base === 'es' || base === 'en') {
      return base;
    }
  }
  return 'en';
}

function stored(): string | null {
  try {
    return localStorage.getItem(LANG_KEY);
  } catch {
    return null;
  }
}

/** The stored choice when it is one we have, otherwise the browser's. */
export function currentLanguage(nav?: NavigatorLike): Lang {
  const s = stored();
  return s === 'es' || s === 'en' ? s : detectLanguage(nav);
}

export function setLanguage(lang: Lang): void {
  try {
    localStorage.setItem(LANG_KEY, lang);
  } catch {
    // The frame keeps the language in its own state; storage only carries it across loads.
  }
}

/** Fills {name} placeholders; placeholders without a value stay as written. */
export function fill(text: string, vars?: Vars): string {
  if (!vars) {
    return text;
  }
  let out = text;
  for (const [name, value] of Object.entries(vars)) {
    out = out.split('{' + name + '}').join(String(value));
  }
  return out;
}

/**
 * Text lookup for one language, falling back to English, then to the key itself. A language
 * whose table has not arrived yet reads Spanish rather than keys, and a Spanish text still on
 * its way reads as nothing rather than as its key (the frame redraws when it arrives).
 */
export function lookup(lang: Lang): Lookup {
  const table = tables[lang] ?? spanish;
  return (key, vars) => fill(table[key] ?? tables.en?.[key] ?? (spanishComplete ? key : ''), vars);
}
