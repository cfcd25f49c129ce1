import { cleanup, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { lookup } from '../../core';
import { MemorySection } from './index';

afterEach(cleanup);

function fakeServer(initial: string[]) {
  let next = 1;
  let items = initial.map((content) => ({ id: 'm' + next++, content }));
  const api = {
    listMemory: vi.fn(async () => items.map((m) => ({ ...m }))),
    addMemory: vi.fn(async (content: string) => {
      if (content.includes('rechaza')) {
        throw new Error('Demasiado largo.');
      }
      items.push({ id: 'm' + next++, content });
      return {};
    }),
    deleteMemory: vi.fn(async (id: string) => {
      items = items.filter((m) => m.id !== id);
    }),
  };
  return api;
}

const shown = () =>
  Array.from(document.querySelectorAll('.memory-content')).map((e) => e.textContent);

describe('MemorySection', () => {
  it('reads the list at every opening and shows the empty text when a read fails', async () => {
    const api = fakeServer(['Me llamo Ana']);
    render(<MemorySection api={api} t={lookup('es')} />);
    await waitFor(() => expect(shown()).toEqual(['Me llamo Ana']));
    cleanup();
    api.listMemory.mockRejectedValueOnce(new Error('caído'));
    render(<MemorySection api={api} t={lookup('en')} />);
    await waitFor(() => expect(api.listMemory).toHaveBeenCalledTimes(2));
    expect(screen.getByText('Nothing has been saved yet.')).toBeTruthy();
    expect(screen.queryByText(/caído/)).toBeNull();
  });

  it('forgets an item without asking and reads the list again', async () => {
    const api = fakeServer(['Me llamo Ana', 'Vivo en Vigo']);
    render(<MemorySection api={api} t={lookup('es')} />);
    await waitFor(() => expect(shown()).toHaveLength(2));
    fireEvent.click(screen.getAllByRole('button', { name: 'Olvidar' })[0]);
    await waitFor(() => expect(shown()).toEqual(['Vivo en Vigo']));
    expect(api.deleteMemory).toHaveBeenCalledWith('m1');
  });

  it('imports cleaned lines one after another, skips a refused one, then closes and re-reads', async () => {
    const api = fakeServer([]);
    // Each add waits for the previous one: no two are ever in flight.
    let inFlight = 0;
    let most = 0;
    const add = api.addMemory.getMockImplementation()!;
    api.addMemory.mockImplementation(async (c: string) => {
      most = Math.max(most, ++inFlight);
      await new Promise((r) => setTimeout(r, 0));
      inFlight--;
      return add(c);
    });
    render(<MemorySection api={api} t={lookup('es')} />);
    await screen.findByText('Aún no ha guardado nada.');
    fireEvent.click(screen.getByRole('button', { name: 'Importar memoria de otra IA' }));
    const area = screen.getByLabelText('Importar memoria de otra IA');
    expect(document.activeElement).toBe(area);
    fireEvent.change(area, {
      target: { value: '• Tengo una tienda online.\n- si\n- esto se rechaza\n* Uso Linux' },
    });
    fireEvent.click(screen.getByRole('button', { name: 'Importar' }));
    await waitFor(() => expect(shown()).toEqual(['Tengo una tienda online.', 'Uso Linux']));
    expect(api.addMemory.mock.calls.map((c) => c[0])).toEqual([
      'Tengo una tienda online.',
      'esto se rechaza',
      'Uso Linux',
    ]);
    expect(most).toBe(1);
    expect(screen.queryByLabelText('Importar memoria de otra IA')).toBeNull();
    expect(document.activeElement).toBe(
      screen.getByRole('button', { name: 'Importar memoria de otra IA' }),
    );

    // The editor opens empty the next time.
    fireEvent.click(screen.getByRole('button', { name: 'Importar memoria de otra IA' }));
    expect(
      (screen.getByLabelText('Importar memoria de otra IA') as HTMLTextAreaElement).value,
    ).toBe('');
  });

  it('cancel closes the editor and adds nothing', async () => {
    const api = fakeServer([]);
    render(<MemorySection api={api} t={lookup('es')} />);
    fireEvent.click(screen.getByRole('button', { name: 'Importar memoria de otra IA' }));
    fireEvent.change(screen.getByLabelText('Importar memoria de otra IA'), {
      target: { value: 'Soy de Cádiz' },
    });
    fireEvent.click(screen.getByRole('button', { name: 'Cancelar' }));
    expect(screen.queryByLabelText('Importar memoria de otra IA')).toBeNull();
    expect(api.addMemory).not.toHaveBeenCalled();
  });
});
