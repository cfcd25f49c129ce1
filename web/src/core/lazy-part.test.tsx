import { render, screen } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { describe, expect, it, vi } from 'vitest';
import { currentLanguage, lookup } from './i18n';
import { lazyPart, Part } from './lazy-part';

function Hello({ name }: { name: string }) {
  return <p>hola {name}</p>;
}

describe('a lazily loaded part', () => {
  it('that failed to load shows a retry line, keeps the page, and loads on retry', async () => {
    // Offline with no cached copy: the first fetch of the chunk fails, the next succeeds.
    const load = vi
      .fn<() => Promise<{ default: typeof Hello }>>()
      .mockRejectedValueOnce(new TypeError('Failed to fetch dynamically imported module'))
      .mockResolvedValue({ default: Hello });
    const LazyHello = lazyPart(load);
    vi.spyOn(console, 'error').mockImplementation(() => {});
    render(
      <main>
        <p>la barra lateral</p>
        <Part>
          <LazyHello name="Ana" />
        </Part>
      </main>,
    );
    const t = lookup(currentLanguage());
    expect((await screen.findByRole('alert')).textContent).toContain(t('part.failed'));
    expect(screen.getByText('la barra lateral')).toBeTruthy();
    await userEvent.click(screen.getByRole('button', { name: t('part.retry') }));
    expect(await screen.findByText('hola Ana')).toBeTruthy();
    expect(screen.queryByRole('alert')).toBeNull();
    expect(load).toHaveBeenCalledTimes(2);
  });
});
