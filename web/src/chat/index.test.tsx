import { cleanup, render, screen, waitFor, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { Frame, mergeFeatures, setToken, type FeatureSet } from '../core';
import { chat, chatExtension, chatFeature, type AnswerActionProps } from '.';

type Handler = (url: URL, init: RequestInit) => Response;
let routes: Record<string, Handler>;
let sent: string[];
const json = (v: unknown) => new Response(JSON.stringify(v), { status: 200 });
const titles = (n: number, archived = false) =>
  Array.from({ length: n }, (_, i) => ({
    id: (archived ? 'x' : 's') + i,
    title: (archived ? 'Archivado ' : 'Charla ') + ['uno', 'dos', 'tres', 'cuatro', 'cinco'][i],
  }));

beforeEach(() => {
  localStorage.clear();
  localStorage.setItem('ruvo_onboarded', '1');
  localStorage.setItem('ruvo_lang', 'es');
  setToken('tk');
  chat.newConversation();
  sent = [];
  let sessions = titles(5);
  routes = {
    'GET /models': () => json({ models: [], default: null }),
    'GET /projects': () => json([]),
    'GET /commands': () => json({ builtin: [], custom: [] }),
    'GET /auth/me': (_u, init) =>
      (init.headers as Record<string, string>)?.Authorization
        ? json({ email: 'ana@x.es' })
        : new Response('no', { status: 401 }),
    'GET /sessions': (u) => json(u.searchParams.get('archived') ? titles(5, true) : sessions),
    'DELETE /sessions/s1': () => {
      sessions = sessions.filter((x) => x.id !== 's1');
      return json({});
    },
    'GET /sessions/s1': () =>
      json({
        id: 's1',
        messages: [
          { id: 'm1', role: 'user', content: 'hola' },
          { id: 'm2', role: 'assistant', content: 'Una respuesta guardada', provider: 'ruvo' },
        ],
      }),
  };
  vi.stubGlobal(
    'fetch',
    vi.fn(async (url: string, init: RequestInit = {}) => {
      const u = new URL(url);
      const key = `${init.method ?? 'GET'} ${u.pathname}`;
      sent.push(key);
      return (routes[key] ?? (() => new Response('', { status: 404 })))(u, init);
    }),
  );
});

afterEach(() => {
  cleanup();
  vi.unstubAllGlobals();
});

function Action({ id }: { id: string }) {
  return function Shown({ message }: AnswerActionProps) {
    return (
      <button type="button" className="act" data-place={id}>
        {id + ':' + message.id}
      </button>
    );
  };
}

const fake: FeatureSet = chatExtension({
  id: 'fake',
  answerActions: [
    { id: 'ver', place: 'after-content', order: 1, C: Action({ id: 'ver' }) },
    { id: 'oir', place: 'action-row', order: 1, C: Action({ id: 'oir' }) },
  ],
});

const rows = () =>
  screen.queryAllByTestId('session-row').map((r) => r.querySelector('.session-title')!.textContent);

describe('the chat in the frame', () => {
  it("draws another feature's answer actions where they belong", async () => {
    render(<Frame features={mergeFeatures(chatFeature, fake)} />);
    await userEvent.click(await screen.findByText('Charla dos'));
    const answer = await screen.findByTestId('msg-assistant');
    await within(answer).findByText('Una respuesta guardada');
    const order = [...answer.querySelectorAll('.md, [data-place], .actions > *')].map(
      (el) => el.getAttribute('data-place') ?? el.getAttribute('title') ?? el.className,
    );
    expect(order).toEqual([
      'md',
      'ver',
      'chip small-chip',
      'Copiar',
      'Regenerar',
      'oir',
      'Me gusta',
      'No me gusta',
    ]);
  });

  it('a title filter whose field has gone filters nothing', async () => {
    render(<Frame features={chatFeature} />);
    await userEvent.type(await screen.findByLabelText('Buscar chats…'), 'uno');
    expect(rows()).toEqual(['Charla uno']);
    // Into the archive and back: the filter starts over.
    await userEvent.click(screen.getByText('Ver archivados'));
    await waitFor(() => expect(rows()).toHaveLength(5));
    await userEvent.click(screen.getByText('← volver'));
    await waitFor(() => expect(rows()).toContain('Charla dos'));
    expect((screen.getByLabelText('Buscar chats…') as HTMLInputElement).value).toBe('');
    // Down to four conversations: no field, every conversation shows.
    await userEvent.type(screen.getByLabelText('Buscar chats…'), 'dos');
    await userEvent.click(within(screen.getAllByTestId('session-row')[0]).getByLabelText('Borrar'));
    await userEvent.click(await screen.findByText('Confirmar'));
    await waitFor(() => expect(screen.queryByLabelText('Buscar chats…')).toBeNull());
    expect(rows()).toHaveLength(4);
  });

  it("sign-out closes the last account's conversation; signing in again reloads projects and commands", async () => {
    render(<Frame features={chatFeature} />);
    await userEvent.click(await screen.findByText('Charla dos'));
    await screen.findByText('Una respuesta guardada');
    expect(screen.getByTestId('view-title').textContent).toBe('Charla dos');
    await userEvent.click(screen.getByTestId('user-button'));
    await userEvent.click(await screen.findByRole('menuitem', { name: 'Cerrar sesión' }));
    expect(chat.getState().conversationId).toBeNull();
    expect(screen.queryByText('Una respuesta guardada')).toBeNull();
    expect(screen.getByTestId('view-title').textContent).toBe('Nueva conversación');

    routes['POST /auth/login'] = () => json({ access_token: 'otra' });
    sent = [];
    const dlg = await screen.findByRole('dialog', { name: 'Cuenta' });
    await userEvent.type(within(dlg).getByLabelText('Email'), 'luis@x.es');
    await userEvent.type(
      within(dlg).getByPlaceholderText('nueva contraseña (mín. 8)'),
      'pw{Enter}',
    );
    await waitFor(() =>
      expect(sent).toEqual(expect.arrayContaining(['GET /projects', 'GET /commands'])),
    );
  });

  it('a refused data download says so and closes the window it opened', async () => {
    routes['POST /export/ticket'] = () => new Response('Sesión caducada', { status: 401 });
    const popup = { close: vi.fn(), opener: {}, location: { href: '' } };
    vi.stubGlobal(
      'open',
      vi.fn(() => popup),
    );
    render(<Frame features={chatFeature} />);
    await userEvent.click(await screen.findByRole('button', { name: 'Personalizar' }));
    await userEvent.click(await screen.findByRole('button', { name: 'Descargar mis datos' }));
    expect((await screen.findByRole('status')).textContent).toBe(
      'No se pudo cargar: Error: Sesión caducada',
    );
    expect(popup.close).toHaveBeenCalled();
    expect(popup.location.href).toBe('');
  });
});

describe('a long conversation list', () => {
  const many = Array.from({ length: 3000 }, (_, i) => ({ id: 'c' + i, title: `Charla ${i + 1}` }));

  it('puts only some rows in the page, each saying where it stands in the whole list', async () => {
    routes['GET /sessions'] = () => json(many);
    render(<Frame features={chatFeature} />);
    const list = await screen.findByRole('list', { name: 'Recientes' });
    await within(list).findByTitle('Charla 1');
    const items = within(list).getAllByRole('listitem');
    expect(items.length).toBeGreaterThan(10);
    expect(items.length).toBeLessThan(100);
    expect(items[0].getAttribute('aria-setsize')).toBe('3000');
    expect(items.map((li) => li.getAttribute('aria-posinset')).slice(0, 3)).toEqual([
      '1',
      '2',
      '3',
    ]);
  });

  it('arrow keys, End and Home move focus through rows outside the window, actions included', async () => {
    routes['GET /sessions'] = () => json(many);
    render(<Frame features={chatFeature} />);
    const list = await screen.findByRole('list', { name: 'Recientes' });
    const first = await within(list).findByTitle('Charla 1');
    first.focus();
    const focusedRow = () => {
      const li = document.activeElement?.closest('li');
      return [li?.getAttribute('aria-posinset'), document.activeElement?.getAttribute('title')];
    };
    await userEvent.keyboard('{End}');
    expect(focusedRow()).toEqual(['3000', 'Charla 3000']);
    await userEvent.keyboard('{Home}');
    expect(focusedRow()).toEqual(['1', 'Charla 1']);
    await userEvent.keyboard('{End}{ArrowUp}');
    expect(focusedRow()).toEqual(['2999', 'Charla 2999']);
    // The far row is a whole row: tabbing reaches its actions, and they act on it.
    routes['DELETE /sessions/c2998'] = () => json({});
    await userEvent.tab();
    await userEvent.tab();
    await userEvent.tab();
    await userEvent.tab();
    expect(document.activeElement?.getAttribute('aria-label')).toBe('Borrar');
    await userEvent.keyboard('{Enter}');
    await screen.findByRole('dialog', { name: '¿Borrar este chat?' });
    await userEvent.keyboard('{Enter}');
    await waitFor(() => expect(sent).toContain('DELETE /sessions/c2998'));
  });
});
