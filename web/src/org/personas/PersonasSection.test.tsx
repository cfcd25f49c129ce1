import { act, cleanup, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { lookup } from '../../core';
import { PersonasSection, type Persona } from './index';

afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

function fakeServer(initial: Persona[]) {
  let personas = initial.map((p) => ({ ...p }));
  let next = 1;
  return {
    listPersonas: vi.fn(async () => personas.map((p) => ({ ...p }))),
    createPersona: vi.fn(async (name: string, emoji: string, instructions: string) => {
      personas.push({ id: 'n' + next++, name, emoji, instructions, mine: true, shared: false });
      return {};
    }),
    sharePersona: vi.fn(async (id: string, shared: boolean) => {
      personas = personas.map((p) => (p.id === id ? { ...p, shared } : p));
      return {};
    }),
    deletePersona: vi.fn(async (id: string) => {
      personas = personas.filter((p) => p.id !== id);
      return {};
    }),
  };
}

const vega: Persona = {
  id: 'v',
  name: 'Abogado Vega',
  emoji: '⚖️',
  instructions: 'Responde como un abogado laboralista.',
  mine: true,
  shared: false,
};
const mate: Persona = {
  id: 'm',
  name: 'Correctora',
  emoji: '✍️',
  instructions: 'Corrige el estilo.',
  mine: false,
  shared: true,
};

function mount(
  api: ReturnType<typeof fakeServer>,
  extra: { confirm?: () => Promise<boolean> } = {},
) {
  const startWithPersona = vi.fn();
  render(
    <PersonasSection
      api={api}
      t={lookup('es')}
      confirm={vi.fn(extra.confirm ?? (async () => true))}
      startWithPersona={startWithPersona}
    />,
  );
  return { startWithPersona };
}

const row = (name: string) =>
  Array.from(document.querySelectorAll('li')).find((li) =>
    li.querySelector('.persona-name')?.textContent?.startsWith(name),
  )!;
const flush = () => act(async () => {});

describe('PersonasSection', () => {
  it("offers chat to every persona but share and delete only on the user's own", async () => {
    const api = fakeServer([vega, mate]);
    const { startWithPersona } = mount(api);
    await waitFor(() => expect(row('Correctora')).toBeTruthy());
    expect(row('Abogado Vega').querySelector('.persona-name')!.getAttribute('title')).toBe(
      'Responde como un abogado laboralista.',
    );
    expect(row('Correctora').textContent).toContain('Correctora · de tu equipo');
    expect(
      within(row('Correctora'))
        .getAllByRole('button')
        .map((b) => b.textContent),
    ).toEqual(['Chatear']);
    fireEvent.click(within(row('Correctora')).getByRole('button', { name: 'Chatear' }));
    expect(startWithPersona).toHaveBeenCalledWith('m');

    const share = within(row('Abogado Vega')).getByRole('button', { name: 'Compartir' });
    expect(share.getAttribute('title')).toBe('Compartir con tu equipo');
    fireEvent.click(share);
    const shared = await within(row('Abogado Vega')).findByRole('button', {
      name: '👥 Compartido',
    });
    expect(api.sharePersona).toHaveBeenLastCalledWith('v', true);
    expect(shared.getAttribute('title')).toBe(
      'Compartido con tu equipo — clic para hacerlo privado',
    );
    expect(shared.getAttribute('aria-pressed')).toBe('true');
  });

  it('deletes only after a dangerous confirmation', async () => {
    const api = fakeServer([vega]);
    const answers = [false, true];
    const confirm = vi.fn(async () => answers.shift()!);
    mount(api, { confirm });
    await screen.findByText('Abogado Vega');
    const bin = () => within(row('Abogado Vega')).getByRole('button', { name: 'Borrar' });
    fireEvent.click(bin());
    await flush();
    expect(api.deletePersona).not.toHaveBeenCalled();
    fireEvent.click(bin());
    await waitFor(() => expect(screen.queryByText('Abogado Vega')).toBeNull());
    expect(confirm).toHaveBeenCalledWith('¿Borrar el agente «Abogado Vega»?', true);
    expect(api.deletePersona).toHaveBeenCalledWith('v');
  });

  it('keeps the list as it was when a re-read fails', async () => {
    const api = fakeServer([vega]);
    mount(api);
    await screen.findByText('Abogado Vega');
    api.listPersonas.mockRejectedValueOnce(new Error('caído'));
    fireEvent.click(screen.getByRole('button', { name: 'Compartir' }));
    await waitFor(() => expect(api.listPersonas).toHaveBeenCalledTimes(2));
    expect(screen.getByText('Abogado Vega')).toBeTruthy();
  });

  it.each([
    ['no name', '', 'Redacta contratos.'],
    ['blank name', '   ', 'Redacta contratos.'],
    ['blank instructions', 'Vega', ' \n '],
  ])('keeps Create disabled with %s', async (_, name, instructions) => {
    mount(fakeServer([]));
    fireEvent.change(screen.getByRole('textbox', { name: 'Nombre' }), { target: { value: name } });
    fireEvent.change(screen.getByRole('textbox', { name: 'Instrucciones del agente' }), {
      target: { value: instructions },
    });
    expect((screen.getByRole('button', { name: 'Crear' }) as HTMLButtonElement).disabled).toBe(
      true,
    );
  });

  it('creates with trimmed fields and the default emoji, then notes it for 2.5 seconds', async () => {
    vi.useFakeTimers();
    const api = fakeServer([]);
    mount(api);
    const emoji = screen.getByRole('textbox', { name: 'Emoji' }) as HTMLInputElement;
    const name = screen.getByRole('textbox', { name: 'Nombre' }) as HTMLInputElement;
    const instr = screen.getByRole('textbox', { name: 'Instrucciones del agente' });
    expect(emoji.value).toBe('🤖');
    expect(name.placeholder).toBe('Nombre (ej. Abogado Vega)');
    fireEvent.change(emoji, { target: { value: '   ' } });
    fireEvent.change(name, { target: { value: '  Abogado Vega ' } });
    fireEvent.change(instr, { target: { value: ' Cita siempre el artículo.\n' } });
    fireEvent.click(screen.getByRole('button', { name: 'Crear' }));
    await flush();
    expect(api.createPersona).toHaveBeenCalledWith(
      'Abogado Vega',
      '🤖',
      'Cita siempre el artículo.',
    );
    expect(screen.getByRole('status').textContent).toBe('Agente creado.');
    expect(screen.getByText('Abogado Vega')).toBeTruthy();
    expect([emoji.value, name.value, (instr as HTMLTextAreaElement).value]).toEqual([
      '   ',
      '',
      '',
    ]);

    await act(() => vi.advanceTimersByTimeAsync(2499));
    expect(screen.getByRole('status').textContent).toBe('Agente creado.');
    await act(() => vi.advanceTimersByTimeAsync(1));
    expect(screen.getByRole('status').textContent).toBe('');
  });

  it("shows a failure cut to 120 characters until the next note, unshortened by an earlier note's timer", async () => {
    vi.useFakeTimers();
    const api = fakeServer([]);
    mount(api);
    const fill = (n: string) => {
      fireEvent.change(screen.getByRole('textbox', { name: 'Nombre' }), { target: { value: n } });
      fireEvent.change(screen.getByRole('textbox', { name: 'Instrucciones del agente' }), {
        target: { value: 'Algo.' },
      });
      fireEvent.click(screen.getByRole('button', { name: 'Crear' }));
    };
    fill('Primero');
    await flush();
    expect(screen.getByRole('status').textContent).toBe('Agente creado.');

    await act(() => vi.advanceTimersByTimeAsync(1000));
    const sentence = 'El nombre es demasiado largo: ' + 'x'.repeat(200);
    api.createPersona.mockRejectedValueOnce(new Error(sentence));
    fill('Segundo');
    await flush();
    const failure = ('Error: ' + sentence).slice(0, 120);
    expect(screen.getByRole('status').textContent).toBe(failure);
    // The form keeps what was typed so nothing is lost.
    expect((screen.getByRole('textbox', { name: 'Nombre' }) as HTMLInputElement).value).toBe(
      'Segundo',
    );

    await act(() => vi.advanceTimersByTimeAsync(10_000));
    expect(screen.getByRole('status').textContent).toBe(failure);
  });
});
