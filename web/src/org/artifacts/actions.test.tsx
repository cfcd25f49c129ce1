import { cleanup, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { lookup } from '../../core';
import { collectStreamed, ViewArtifactsButton } from './actions';
import { ArtifactStore } from './store';

afterEach(cleanup);

const reply = 'Mira:\n```html\n<h1>Uno</h1>\n```\n```svg\n<svg></svg>\n```';

describe('artifacts from the conversation', () => {
  it('collects a streamed answer without leaving the chat, and ignores answers without any', async () => {
    const store = new ArtifactStore();
    await collectStreamed(store, reply, 'es', 77);
    await collectStreamed(store, 'sin bloques', 'es', 78);
    expect(store.getSnapshot()).toMatchObject({
      items: [
        { id: '77-0', title: 'Uno' },
        { id: '77-1', title: 'Gráfico SVG' },
      ],
      selected: '77-0',
    });
  });

  it('offers the view action only on answers with artifacts, and opens them', async () => {
    const store = new ArtifactStore();
    const onOpen = vi.fn();
    const props = { store, messageId: 'm9', lang: 'en' as const, t: lookup('en'), onOpen };
    const { rerender } = render(<ViewArtifactsButton {...props} text="```python\nx\n```" />);
    expect(screen.queryByRole('button')).toBeNull();
    rerender(<ViewArtifactsButton {...props} text={reply} />);
    fireEvent.click(screen.getByRole('button', { name: '◇ View artifact' }));
    await waitFor(() => expect(onOpen).toHaveBeenCalledTimes(1));
    fireEvent.click(screen.getByRole('button', { name: '◇ View artifact' }));
    await waitFor(() => expect(onOpen).toHaveBeenCalledTimes(2));
    expect(store.getSnapshot().items.map((a) => a.id)).toEqual(['m9-0', 'm9-1']);
    expect(store.getSnapshot().selected).toBe('m9-0');
    expect(onOpen).toHaveBeenCalledTimes(2);
  });
});
