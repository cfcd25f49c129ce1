import { describe, expect, it } from 'vitest';
import {
  PacedReveal,
  contextSize,
  conversationMarkdown,
  exportFileName,
  extractSources,
  revealStep,
} from './logic';

describe('reveal', () => {
  it.each([
    [0, 2],
    [1, 2],
    [44, 2],
    [45, 3],
    [66, 3],
    [67, 4],
    [308, 14],
    [5000, 14],
  ])('reveals the step rule for %i hidden characters: %i', (hidden, step) => {
    expect(revealStep(hidden)).toBe(step);
  });

  it('catches up frame by frame, asks for one frame at a time and stops on request', () => {
    const frames: (() => void)[] = [];
    const shown: string[] = [];
    const r = new PacedReveal(
      (t) => shown.push(t),
      (cb) => frames.push(cb),
      () => undefined,
    );
    r.push('a'.repeat(100));
    r.push('b');
    expect(frames).toHaveLength(1); // a pending frame is not doubled
    frames.shift()!(); // 101 hidden → 5
    expect(shown.at(-1)).toHaveLength(5);
    frames.shift()!(); // 96 hidden → 5
    expect(shown.at(-1)).toHaveLength(10);
    while (frames.length > 0) frames.shift()!();
    expect(shown.at(-1)).toBe('a'.repeat(100) + 'b');
    r.push('xyz');
    r.stop();
    expect(r.shownText).toBe('a'.repeat(100) + 'b');
    expect(r.text).toBe('a'.repeat(100) + 'bxyz');
  });

  it('never shows half of an emoji', () => {
    const frames: (() => void)[] = [];
    const shown: string[] = [];
    const r = new PacedReveal(
      (t) => shown.push(t),
      (cb) => frames.push(cb),
      () => undefined,
    );
    r.push('a😀b');
    frames.shift()!();
    expect(shown[0]).toBe('a😀');
  });
});

describe('export', () => {
  it.each([
    ['Plan: Q3/Q4 ¿ok?', 'Plan Q3Q4 ok.md'],
    ['Canción ñandú_2 - Ópera', 'Canción ñandú_2 - Ópera.md'],
    ['x'.repeat(50), 'x'.repeat(40) + '.md'],
    ['<script>"/..\\', 'script.md'],
  ])('names %s as %s', (title, name) => {
    expect(exportFileName(title)).toBe(name);
  });

  it('writes speakers, separators and a final line break', () => {
    const md = conversationMarkdown(
      'chat',
      [
        { id: 'u1', role: 'user', content: 'Hola' },
        { id: 'a1', role: 'assistant', content: '**Hey**' },
      ],
      'Tú',
    );
    expect(md).toBe('# chat\n\n**Tú:**\n\nHola\n\n---\n\n**ruvo:**\n\n**Hey**\n');
  });
});

describe('sources', () => {
  it('takes http and https links out of a last "Fuentes:" line', () => {
    const content =
      'Respuesta.\n\n**Fuentes:** [Wiki](https://es.wikipedia.org/a) · [Blog](http://b.example/x) [Mal](javascript:alert(1))';
    expect(extractSources(content)).toEqual({
      body: 'Respuesta.\n',
      sources: [
        { title: 'Wiki', url: 'https://es.wikipedia.org/a' },
        { title: 'Blog', url: 'http://b.example/x' },
      ],
    });
  });

  it.each([
    ['no link on the line', 'Texto\n**Fuentes:** ninguna'],
    ['not the last line', '**Fuentes:** [A](https://a.example)\nmás texto'],
    ['not bold', 'Texto\nFuentes: [A](https://a.example)'],
    ['only other protocols', 'Texto\n**Fuentes:** [A](ftp://a.example)'],
  ])('leaves the content unchanged with %s', (_name, content) => {
    expect(extractSources(content)).toEqual({ body: content, sources: [] });
  });
});

describe('context', () => {
  it('estimates the context from content and thinking', () => {
    expect(
      contextSize([
        { id: 'a', role: 'assistant', content: 'x'.repeat(10), thinking: 'y'.repeat(4) },
        { id: 'b', role: 'user', content: 'z' },
      ]),
    ).toBe(4);
  });
});
