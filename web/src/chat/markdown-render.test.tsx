import { render, waitFor } from '@testing-library/react';
import { describe, expect, it } from 'vitest';
import { canHighlight, fenceLanguages, loadGrammars } from './highlight';
import { Markdown, StreamingMarkdown } from './markdown-render';

/** The markup, without the whitespace React leaves between sibling blocks. */
const markup = (el: Element) => el.innerHTML.replace(/>\s+</g, '><');

describe('Markdown', () => {
  it('shows raw HTML as text and empties unsafe addresses', () => {
    const { container } = render(
      <Markdown
        text={
          'Hola <b>negrita</b> <img src=x onerror=alert(1)>\n\n[a](javascript:alert(1)) [b](https://ok.example) [c](/rel)'
        }
      />,
    );
    expect(container.querySelector('b')).toBeNull();
    expect(container.querySelector('img')).toBeNull();
    expect(container.textContent).toContain('<b>negrita</b>');
    const links = [...container.querySelectorAll('a')];
    expect(links.map((a) => a.getAttribute('href'))).toEqual(['', 'https://ok.example', '/rel']);
    expect(links[1].getAttribute('target')).toBe('_blank');
    expect(links[1].getAttribute('rel')).toBe('noopener noreferrer');
  });

  it('highlights fenced code once its grammar arrives, with a copy button; other code stays plain', async () => {
    expect(canHighlight('js')).toBe(false);
    const { container, getAllByRole } = render(
      <Markdown
        text={
          '```js\nconst a = 1;\n```\n\n```\nsin lenguaje\n```\n\n```nolang\nx = 1\n```\n\nen línea `x`'
        }
      />,
    );
    // Shown at once as code, coloured when the grammar has been fetched.
    expect(getAllByRole('button', { name: 'copiar' })).toHaveLength(2);
    expect(container.querySelector('code.language-js')?.textContent).toBe('const a = 1;\n');
    await waitFor(() =>
      expect(container.querySelector('.hljs-keyword')?.textContent).toBe('const'),
    );
    expect(container.querySelector('code.language-nolang')?.className).not.toContain('hljs');
    expect(container.querySelector('.plain-code')?.textContent).toContain('sin lenguaje');
    expect(container.querySelector('p code')?.textContent).toBe('x');
  });

  it('finds the languages of fences, not of inline code', () => {
    expect(
      fenceLanguages(
        '```ts\na\n```\n  ~~~~Python {x}\nb\n~~~~\n```\nc\n```\n`js` and ```sh inline',
      ),
    ).toEqual(['ts', 'Python']);
  });

  it('fetches a grammar by any of its common names, and names outside the set are left alone', async () => {
    expect(await loadGrammars(['PY', 'yml', 'cobolx'])).toBe(true);
    expect(['python', 'py', 'yaml', 'yml'].every(canHighlight)).toBe(true);
    expect(canHighlight('cobolx')).toBe(false);
    expect(await loadGrammars(['python', 'cobolx'])).toBe(false);
  });

  it.each([
    ['a loose list', '- uno\n\n- dos\n- tres\n\nfin'],
    ['a continuation paragraph', '1. paso\n\n   sigue el paso\n\n   ```sh\n   ls\n   ```\n2. otro'],
    [
      'a reference link',
      'Mira [la guía][g] y [esto].\n\nOtro párrafo.\n\n[g]: https://g.example "Guía"\n[esto]: /x',
    ],
    [
      'a code fence with blank lines',
      'Antes\n\n```js\nconst a = 1;\n\n\nconst b = 2;\n```\n\nDespués | b\n--- | ---\n1 | 2',
    ],
    ['footnotes', 'Uno[^1] y dos[^2].\n\n[^1]: primera\n[^2]: segunda'],
  ])(
    'streams %s so that every prefix renders as that text would whole',
    async (_name, text) => {
      await loadGrammars(fenceLanguages(text));
      const streamed = render(<StreamingMarkdown text="" />);
      const whole = render(<Markdown text="" />);
      for (let i = 1; i <= text.length; i++) {
        const prefix = text.slice(0, i);
        streamed.rerender(<StreamingMarkdown text={prefix} />);
        whole.rerender(<Markdown text={prefix} />);
        expect(markup(streamed.container), JSON.stringify(prefix)).toBe(markup(whole.container));
      }
    },
    60_000,
  );
});
