import { render } from '@testing-library/react';
import { describe, expect, it } from 'vitest';
import { Markdown, StreamingMarkdown } from './Markdown';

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

  it('highlights fenced code with a language and gives it a copy button; other code stays plain', () => {
    const { container, getAllByRole } = render(
      <Markdown text={'```js\nconst a = 1;\n```\n\n```\nsin lenguaje\n```\n\nen línea `x`'} />,
    );
    expect(getAllByRole('button', { name: 'copiar' })).toHaveLength(1);
    expect(container.querySelector('.hljs-keyword')?.textContent).toBe('const');
    expect(container.querySelector('.plain-code')?.textContent).toContain('sin lenguaje');
    expect(container.querySelector('p code')?.textContent).toBe('x');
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
    (_name, text) => {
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
