// The organisation features and media answers as the app runs them: the real frame, chat and
// feature list, over a hosted API held in memory behind `fetch`.
import 'fake-indexeddb/auto';
import { cleanup, render, screen, waitFor, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { Frame, setToken } from '../core';
import { chat } from '../chat';
import { features } from '../features';
import { emptyArtifacts } from './artifacts';
import { artifactStore } from '.';

interface Call {
  key: string;
  query: string;
  body: unknown;
  auth: string | undefined;
}
type Handler = (url: URL, body: unknown) => Response | Promise<Response>;

let routes: Record<string, Handler>;
let calls: Call[];
const json = (v: unknown) => new Response(JSON.stringify(v), { status: 200 });
const sse = (...texts: string[]) =>
  new Response(texts.map((text) => `data: ${JSON.stringify({ type: 'text', text })}\n\n`).join(''));
const sent = (key: string) => calls.filter((c) => c.key === key);

beforeEach(() => {
  localStorage.clear();
  localStorage.setItem('ruvo_onboarded', '1');
  localStorage.setItem('ruvo_lang', 'es');
  setToken('tk');
  chat.newConversation();
  artifactStore.update(() => emptyArtifacts);
  calls = [];
  routes = {
    'GET /models': () => json({ models: [], default: null }),
    'GET /projects': () => json([{ id: 'p1', name: 'Cliente Acme' }]),
    'GET /commands': () => json({ builtin: [], custom: [] }),
    'GET /auth/me': () => json({ email: 'ana@x.es' }),
    'GET /sessions': () => json([]),
  };
  vi.stubGlobal(
    'fetch',
    vi.fn(async (url: string, init: RequestInit = {}) => {
      const u = new URL(url);
      const key = `${init.method ?? 'GET'} ${u.pathname}`;
      const raw = init.body;
      const body = typeof raw === 'string' ? JSON.parse(raw) : raw;
      const auth = (init.headers as Record<string, string> | undefined)?.Authorization;
      calls.push({ key, query: u.search, body, auth });
      return (routes[key] ?? (() => new Response('', { status: 404 })))(u, body);
    }),
  );
});

afterEach(() => {
  cleanup();
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
});

const view = () => document.querySelector('section.view')!.getAttribute('data-view');
const say = async (text: string) =>
  userEvent.type(await screen.findByPlaceholderText('Escribe a ruvo…'), text + '{Enter}');
const lastAnswer = () => screen.getAllByTestId('msg-assistant').at(-1)!;

describe('projects', () => {
  it('opens from the rail; a created project goes first without a re-read and scopes the next chat', async () => {
    routes['POST /projects'] = () => json({ id: 'p2', name: 'Nuevo' });
    routes['GET /projects/p1/files'] = () => json([]);
    routes['GET /projects/p2/files'] = () => json([]);
    routes['POST /sessions'] = () => json({ id: 'c1', title: 'Nueva' });
    routes['POST /sessions/c1/stream'] = () => sse('Hecho.');
    render(<Frame features={features} />);
    await userEvent.click(await screen.findByRole('button', { name: 'Proyectos' }));
    await screen.findByText('Cliente Acme');
    expect(view()).toBe('projects');
    const reads = sent('GET /projects').length;

    await userEvent.click(screen.getByRole('button', { name: '＋ Nuevo proyecto' }));
    await userEvent.type(
      await screen.findByRole('textbox', { name: 'Nombre del proyecto' }),
      ' Nuevo {Enter}',
    );
    await waitFor(() => expect(view()).toBe('chat'));
    expect(sent('POST /projects')[0].body).toEqual({ name: 'Nuevo' });

    await say('Hola');
    await within(await screen.findByTestId('msg-assistant')).findByText('Hecho.');
    expect(sent('POST /sessions')[0].body).toEqual({ project_id: 'p2' });

    await userEvent.click(screen.getByRole('button', { name: 'Proyectos' }));
    await screen.findByText('Cliente Acme');
    const names = [...document.querySelectorAll('.projects-grid .project-name')];
    expect(names.map((n) => n.textContent)).toEqual(['Todos los chats', 'Nuevo', 'Cliente Acme']);
    expect(sent('GET /projects')).toHaveLength(reads);
  });
});

describe('Customize', () => {
  beforeEach(() => {
    routes['GET /memory'] = () => json([{ id: 'm1', content: 'Trabaja como arquitecta' }]);
    routes['GET /personas'] = () =>
      json([
        {
          id: 'v1',
          name: 'Abogado Vega',
          emoji: '⚖️',
          instructions: 'Responde como abogado.',
          mine: true,
          shared: false,
        },
      ]);
  });

  it('shows memory, agents and knowledge; the upload carries the token', async () => {
    routes['POST /knowledge/upload'] = () => json({ chunks_added: 3 });
    render(<Frame features={features} />);
    await userEvent.click(await screen.findByRole('button', { name: 'Personalizar' }));
    // The settings view is its own chunk: wait for it before reading its sections.
    await screen.findByText('👤 Cómo debe tratarte ruvo');
    const section = (summary: string) => screen.getByText(summary).closest('details')!;
    await within(section('👤 Cómo debe tratarte ruvo')).findByText('Trabaja como arquitecta');
    await within(section('🤖 Mis agentes')).findByText('Abogado Vega');
    const data = section('📄 Tus datos y conocimiento');
    await within(data).findByRole('button', { name: 'Subir documento' });

    const picker = data.querySelector<HTMLInputElement>('input[type="file"]')!;
    await userEvent.upload(picker, new File(['hola'], 'notas.txt', { type: 'text/plain' }));
    await screen.findByText('notas.txt: 3 fragmentos añadidos.', { selector: '.notice' });
    expect(sent('POST /knowledge/upload')[0].auth).toBe('Bearer tk');
  });

  it('"Chatear" opens an empty conversation with the agent, outside any project, in the chat view', async () => {
    routes['GET /sessions/s1'] = () =>
      json({ id: 's1', messages: [{ id: 'x1', role: 'user', content: 'Un chat viejo' }] });
    routes['POST /sessions'] = () => json({ id: 'c7', title: 'Abogado Vega' });
    render(<Frame features={features} />);
    await chat.open('s1');
    await screen.findByText('Un chat viejo');
    await userEvent.click(await screen.findByRole('button', { name: 'Proyectos' }));
    await userEvent.click(await screen.findByText('Cliente Acme'));
    await userEvent.click(await screen.findByRole('button', { name: 'Personalizar' }));
    const lists = sent('GET /sessions').length;

    await userEvent.click(await screen.findByRole('button', { name: 'Chatear' }));
    await waitFor(() => expect(view()).toBe('chat'));
    expect(sent('POST /sessions').map((c) => c.body)).toEqual([{ persona_id: 'v1' }]);
    expect(chat.getState().conversationId).toBe('c7');
    expect(screen.queryByText('Un chat viejo')).toBeNull();
    expect(screen.queryAllByTestId('msg-assistant')).toHaveLength(0);
    await waitFor(() => expect(sent('GET /sessions').length).toBeGreaterThan(lists));
    // The project's list was showing; the rail now lists every chat, the new one included.
    expect(sent('GET /sessions')[lists - 1].query).toContain('project_id=p1');
    expect(sent('GET /sessions').at(-1)!.query).not.toContain('project_id');
  });
});

describe('artifacts and documents on answers', () => {
  const page = '```html\n<title>Tienda</title><h1>Hola</h1>\n```';

  it('a streamed answer adds its artifact and the view stays; "◇ Ver artefacto" opens the view', async () => {
    routes['POST /sessions'] = () => json({ id: 'c1', title: 'Web' });
    routes['POST /sessions/c1/stream'] = () => sse('Aquí está:\n', page);
    render(<Frame features={features} />);
    await say('Hazme una página');
    await within(await screen.findByTestId('msg-assistant')).findByText('Aquí está:');
    await waitFor(() => expect(artifactStore.getSnapshot().items).toHaveLength(1));
    const [streamed] = artifactStore.getSnapshot().items;
    expect(streamed).toMatchObject({ title: 'Tienda', lang: 'html' });
    expect(streamed.id).toMatch(/^\d+-0$/);
    expect(artifactStore.getSnapshot().selected).toBe(streamed.id);
    expect(view()).toBe('chat');

    await userEvent.click(within(lastAnswer()).getByRole('button', { name: '◇ Ver artefacto' }));
    await waitFor(() => expect(view()).toBe('artifacts'));
    await waitFor(() =>
      expect(document.querySelector('iframe[title="Tienda"]')?.getAttribute('sandbox')).toBe(
        'allow-scripts',
      ),
    );
    const { items, selected } = artifactStore.getSnapshot();
    expect(items).toHaveLength(2);
    expect(selected).toBe(items[0].id);
    expect(items[0].id).not.toBe(streamed.id);
  });

  it('offers W, X and PDF only on answers longer than 60 characters, named after the conversation', async () => {
    const sixty = 'a'.repeat(60);
    routes['GET /sessions'] = () => json([{ id: 's1', title: 'Informe: ventas ¿2026?' }]);
    routes['GET /sessions/s1'] = () =>
      json({
        id: 's1',
        messages: [
          { id: 'm1', role: 'user', content: 'corto' },
          { id: 'm2', role: 'assistant', content: sixty, provider: 'ruvo' },
          { id: 'm3', role: 'user', content: 'largo' },
          { id: 'm4', role: 'assistant', content: sixty + 'b', provider: 'ruvo' },
        ],
      });
    routes['POST /documents'] = () => new Response(new Blob(['PK']), { status: 200 });
    vi.stubGlobal(
      'URL',
      Object.assign(URL, { createObjectURL: () => 'blob:x', revokeObjectURL() {} }),
    );
    const saved: string[] = [];
    vi.spyOn(HTMLAnchorElement.prototype, 'click').mockImplementation(function (
      this: HTMLAnchorElement,
    ) {
      saved.push(this.download);
    });
    render(<Frame features={features} />);
    await userEvent.click(await screen.findByText('Informe: ventas ¿2026?'));
    await screen.findByText(sixty + 'b');
    const [short, long] = screen.getAllByTestId('msg-assistant');
    const labels = (el: HTMLElement) =>
      within(el)
        .queryAllByRole('button', { name: /^Descargar como/ })
        .map((b) => b.textContent);
    expect(labels(short)).toEqual([]);
    expect(labels(long)).toEqual(['W', 'X', 'PDF']);

    await userEvent.click(within(long).getByRole('button', { name: 'Descargar como Word' }));
    await waitFor(() => expect(saved).toEqual(['Informe ventas 2026.docx']));
    expect(sent('POST /documents')[0].body).toEqual({
      format: 'docx',
      title: 'Informe: ventas ¿2026?',
      content: sixty + 'b',
    });
  });
});

describe('media answers', () => {
  it('a media request takes the send, is kept in this browser and comes back on reopening', async () => {
    routes['POST /sessions'] = () => json({ id: 'c1', title: 'Logo' });
    routes['POST /red/media'] = () =>
      json({ media: { b64: 'iVBORw0KGgo=', mime: 'image/png', tipo: 'imagen' } });
    routes['POST /sessions/c1/media'] = () => json({ assistant_id: 'm9' });
    render(<Frame features={features} />);
    await say('Hazme un logo para mi tienda');
    // The answer's row is drawn anew once it carries the stored id: look it up afresh.
    const img = await screen.findByAltText('imagen generada');
    expect(img.getAttribute('src')).toBe('data:image/png;base64,iVBORw0KGgo=');
    expect(sent('POST /red/media')[0].body).toEqual({
      prompt: 'Hazme un logo para mi tienda',
      modalidad: 'imagen',
    });
    expect(sent('POST /sessions/c1/stream')).toHaveLength(0);
    await waitFor(() => expect(chat.getState().thread.at(-1)?.id).toBe('m9'));
    expect(sent('POST /sessions/c1/media')[0].body).toEqual({
      prompt: 'Hazme un logo para mi tienda',
      tipo: 'imagen',
      mime: 'image/png',
    });

    // A request too vague to act on gets the question back and sends nothing at all.
    const before = calls.length;
    await say('genera un resumen');
    await within(lastAnswer()).findByText(/^¿Qué quieres que genere/);
    expect(calls.slice(before).map((c) => c.key)).toEqual([]);

    // Reopened, the stored sentence gives way to the picture kept in this browser; an answer
    // whose bytes live elsewhere keeps its sentence.
    const stored = 'La imagen vive solo en el navegador que la creó.';
    routes['GET /sessions/c1'] = () =>
      json({
        id: 'c1',
        messages: [
          { id: 'u1', role: 'user', content: 'Hazme un logo para mi tienda' },
          { id: 'm9', role: 'assistant', content: stored, media: true, provider: 'ruvo Red' },
          { id: 'u2', role: 'user', content: 'otro' },
          { id: 'm8', role: 'assistant', content: stored, media: true, provider: 'ruvo Red' },
        ],
      });
    chat.newConversation();
    await chat.open('c1');
    await waitFor(() => expect(screen.getAllByAltText('imagen generada')).toHaveLength(1));
    const [first, second] = screen.getAllByTestId('msg-assistant');
    expect(within(first).getByAltText('imagen generada')).toBeTruthy();
    expect(within(second).getByText(stored)).toBeTruthy();
  });
});
