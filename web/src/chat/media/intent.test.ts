import { describe, expect, it } from 'vitest';
import { mediaIntent } from './intent';

describe('mediaIntent', () => {
  it.each([
    // Any stem anywhere, whatever the model
    ['Hazme un logo para mi tienda', 'imagen'],
    ['fotografia de un gato', 'imagen'],
    ['Una canción de cumpleaños', 'musica'],
    ['Un VÍDEO corto', 'video'],
    ['un retrato al óleo', 'imagen'],
    // Kind order decides between stems of several kinds
    ['una imagen animada', 'video'],
    ['lee esto en audio, con voz de pintor', 'audio'],
    // Stems also hide inside ordinary words
    ['¿De qué habla este texto?', 'audio'],
    ['explícame el gift economy', 'video'],
    // One edit away, for words and stems of four characters or more
    ['genera una tabla', 'audio'],
    ['un vidoe de gatos', 'video'],
    ['la canzion del verano', 'musica'],
    ['the songs', 'musica'],
    ['what about the vid', 'texto'],
    ['dame una gof', 'texto'],
    // Generation phrases without any media word
    ['genera un resumen', 'aclarar'],
    ['Génerame algo bonito', 'aclarar'],
    ['Generate an outline', 'aclarar'],
    // Plain questions stay text
    ['¿Cuánto es 2 + 2?', 'texto'],
    ['', 'texto'],
  ])('%j → %s', (text, want) => {
    expect(mediaIntent(text)).toBe(want);
  });
});
