// Decides from a message's words whether it asks for media instead of a model's text.

export type MediaKind = 'video' | 'musica' | 'audio' | 'imagen';
export type MediaIntent = MediaKind | 'aclarar' | 'texto';

/** Kinds in the order they are tried; the first kind with a match wins. */
const STEMS: readonly [MediaKind, readonly string[]][] = [
  ['video', ['video', 'vide', 'clip', 'anima', 'gif', 'pelicul', 'movie', 'film', 'vidio', 'vdeo']],
  [
    'musica',
    [
      'music',
      'musik',
      'cancion',
      'canco',
      'cantar',
      'canta',
      'song',
      'chanson',
      'lied',
      'melod',
      'instrumental',
      'beat',
    ],
  ],
  [
    'audio',
    [
      'voz',
      'voice',
      'voix',
      'narra',
      'habla',
      'speak',
      'locut',
      'podcast',
      'stimme',
      'leeme',
      'en audio',
      'tts',
    ],
  ],
  [
    'imagen',
    [
      'imag',
      'image',
      'imagen',
      'imagenes',
      'foto',
      'photo',
      'pictur',
      'dibuj',
      'draw',
      'paint',
      'pint',
      'ilustr',
      'illustr',
      'logo',
      'render',
      'retrat',
      'portrait',
      'bild',
      'dessin',
      'imagem',
    ],
  ],
];

const GENERATION_PHRASES = [
  'generame',
  'renderiza',
  'genera un',
  'genera una',
  'generate a',
  'generate an',
  'genera me',
];

/** Lower case without accents, so "Vídeo" and "video" are the same word. */
export function normalise(text: string): string {
  return text
    .toLowerCase()
    .normalize('NFKD')
    .replace(/[\u0300-\u036f]/g, '');
}

/** At most one insertion, deletion or substitution apart (lengths already within one). */
function oneEditApart(a: string, b: string): boolean {
  if (a.length > b.length) {
    [a, b] = [b, a];
  }
  let i = 0;
  while (i < a.length && a[i] === b[i]) {
    i++;
  }
  if (a.length === b.length) {
    return a.slice(i + 1) === b.slice(i + 1);
  }
  return a.slice(i) === b.slice(i + 1);
}

/** A misspelt word still counts, but only for stems long enough not to match by chance. */
function closeTo(word: string, stem: string): boolean {
  return stem.length >= 4 && Math.abs(word.length - stem.length) <= 1 && oneEditApart(word, stem);
}

export function mediaIntent(text: string): MediaIntent {
  const norm = normalise(text);
  for (const [kind, stems] of STEMS) {
    if (stems.some((s) => norm.includes(s))) {
      return kind;
    }
  }
  const words = norm
    .replace(/[^a-z0-9]/g, ' ')
    .split(' ')
    .filter((w) => w.length >= 4);
  for (const [kind, stems] of STEMS) {
    if (words.some((w) => stems.some((s) => closeTo(w, s)))) {
      return kind;
    }
  }
  if (GENERATION_PHRASES.some((p) => norm.includes(p))) {
    return 'aclarar';
  }
  return 'texto';
}
