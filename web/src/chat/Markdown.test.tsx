import { render, screen } from '@testing-library/react';
import { describe, expect, it } from 'vitest';
import { Markdown, StreamingMarkdown } from './Markdown';

describe('Markdown before its renderer has arrived', () => {
  it('shows the text as written, then the rendered form in the same place', async () => {
    const text = '# Título\n\nUn **párrafo**.';
    const { container } = render(
      <>
        <Markdown text={text} />
        <StreamingMarkdown text={text} />
      </>,
    );
    const plain = [...container.querySelectorAll('.md-plain')];
    expect(plain.map((p) => p.textContent)).toEqual([text, text]);
    expect(await screen.findAllByRole('heading', { name: 'Título' })).toHaveLength(2);
    expect(container.querySelector('.md-plain')).toBeNull();
    expect([...container.querySelectorAll('strong')].map((s) => s.textContent)).toEqual([
      'párrafo',
      'párrafo',
    ]);
  });
});
