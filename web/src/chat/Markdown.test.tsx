import { render } from '@testing-library/react';
import { describe, expect, it } from 'vitest';
import { Markdown } from './Markdown';

describe('Markdown', () => {
  it('shows raw HTML as text and empties unsafe addresses', () => {
    const { container } = render(
      <Markdown
        text={'Hola <b>negrita</b> <img src=x onerror=alert(1)>\n\n[a](javascript:alert(1)) [b](https://ok.example) [c](/rel)'}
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
});
