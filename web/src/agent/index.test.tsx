// The Code view as the app runs it: the real frame and feature list, the local backend held
// in memory behind `fetch`.
import { act, cleanup, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { busy, Frame, setToken } from '../core';
import { features } from '../features';
import { agent, AgentController } from './controller';

interface Call {
  key: string;
  url: string;
  body: unknown;
  auth: string | undefined;
}
type Handler = (url: URL, body: unknown, init: RequestInit) => Response | Promise<Response>;

let routes: Record<string, Handler>;
let calls: Call[];
const json = (v: unknown) => new Response(JSON.stringify(v), { status: 200 });
const sent = (key: string) => calls.filter((c) => c.key === key);
const bytes = (events: object[]) =>
  new TextEncoder().encode(events.map((e) => `data: ${JSON.stringify(e)}\n\n`).join(''));
const sse = (...events: object[]) => new Response(bytes(events));

/** A run that sends `events`, then stays open until the request is aborted. */
function openRun(events: object[]): Handler {
  return (_u, _b, init) =>
    new Response(
      new ReadableStream<Uint8Array>({
        start(c) {
          c.enqueue(bytes(events));
          init.signal?.addEventListener('abort', () =>
            c.error(new DOMException('The operation was aborted.', 'AbortError')),
          );
        },
      }),
    );
}

let workspace: Record<string, unknown>;
let entries: Record<string, unknown>[];
let changes: Record<string, unknown>[];

beforeEach(() => {
  localStorage.clear();
  localStorage.setItem('ruvo_onboarded', '1');
  localStorage.setItem('ruvo_lang', 'es');
  setToken('tk');
  agent.reset();
  busy.set(false);
  calls = [];
  workspace = { connected: false, path: '', name: '', can_connect: true };
  entries = [];
  changes = [];
  routes = {
    'GET /models': () =>
      json({ models: [{ id: 'offline', label: 'Offline' }], default: 'offline' }),
    'GET /projects': () => json([]),
    'GET /commands': () => json({ builtin: [], custom: [] }),
    'GET /auth/me': () => json({ email: 'ana@x.es' }),
    'GET /sessions': () => json([]),
    'GET /workspace': () => json(workspace),
    'GET /files': () => json({ entries }),
    'GET /workspace/changes': () => json({ changes }),
  };
  vi.stubGlobal(
    'fetch',
    vi.fn(async (url: string, init: RequestInit = {}) => {
      const u = new URL(url);
      const key = `${init.method ?? 'GET'} ${u.pathname}`;
      const raw = init.body;
      const body = typeof raw === 'string' ? JSON.parse(raw) : raw;
      const auth = (init.headers as Record<string, string> | undefined)?.Authorization;
      calls.push({ key, url, body, auth });
      return (routes[key] ?? (() => new Response('', { status: 404 })))(u, body, init);
    }),
  );
});

afterEach(() => {
  cleanup();
  delete (window as { __HOST_INTERNALS__?: unknown }).__HOST_INTERNALS__;
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
});

const view = () => document.querySelector('section.view')!.getAttribute('data-view');

async function openCode() {
  render(<Frame features={features} />);
  await userEvent.click(await screen.findByRole('link', { name: /Code/ }));
  await screen.findByTestId('code-view');
}

async function say(text: string) {
  const field = await screen.findByPlaceholderText('Da una tarea al agente…');
  fireEvent.change(field, { target: { value: text } });
  await userEvent.type(field, '{Enter}');
}

async function confirmDialog() {
  await userEvent.click(await screen.findByRole('button', { name: 'Confirmar' }));
}

describe('Code view', { timeout: 30_000 }, () => {
  it('runs the agent from the rail: events in order, the dialogue sent again, changes, diff and revert', async () => {
    routes['POST /agent/run'] = () => {
      changes = [{ id: 'c1', action: 'create', path: 'notas.md' }];
      entries = [{ name: 'notas.md', path: 'notas.md', type: 'file' }];
      return sse(
        { type: 'plan', steps: '[ ] Crear notas.md' },
        { type: 'tool_call', name: 'write_file', input: { path: 'notas.md', content: 'hola' } },
        { type: 'tool_result', name: 'write_file', result: 'Escrito notas.md' },
        { type: 'plan', steps: '[x] Crear notas.md' },
        { type: 'error', error: 'aviso intermedio' },
        { type: 'text', text: 'He creado ' },
        { type: 'text', text: '`notas.md`.' },
        { type: 'done' },
      );
    };
    await openCode();
    await say('crea `notas.md` con `hola`');
    const thread = await screen.findByTestId('agent-thread');
    await within(thread).findByText('aviso intermedio', { exact: false });
    await waitFor(() => expect(busy.get()).toBe(false));

    const run = sent('POST /agent/run')[0];
    expect(run.url).toBe('http://localhost:8000/agent/run');
    expect(run.auth).toBe('Bearer tk');
    expect(run.body).toEqual({
      messages: [{ role: 'user', content: 'crea `notas.md` con `hola`' }],
      images: [],
      model: 'offline',
    });
    // One plan card, at the end of the tools, ticked; the tool row is done; an error line.
    const plans = within(thread).getAllByTestId('plan');
    expect(plans).toHaveLength(1);
    expect(plans[0].textContent).toBe('Plan✓Crear notas.md');
    const row = within(thread).getByTestId('tool-row');
    expect(row.textContent).toContain('write_file');
    expect(row.textContent).toContain('hecho');
    expect(row.hasAttribute('open')).toBe(false);
    expect(within(thread).getByText('⚠ aviso intermedio')).toBeTruthy();
    // Consecutive text chunks join one answer (its Markdown may still be loading).
    const answers = within(thread).getAllByTestId('agent-assistant');
    expect(answers).toHaveLength(1);
    expect(answers[0].textContent).toMatch(/He creado `?notas\.md`?\./);
    // The listing was read again after the run; the stored copy follows the transcript.
    await screen.findByRole('button', { name: 'notas.md' });
    const reloaded = new AgentController().getState().items;
    expect(reloaded.map((i) => i.kind)).toEqual(['user', 'tool', 'plan', 'error', 'assistant']);

    // Changes: diff window, then revert with confirmation; the last change gone hides the block.
    routes['GET /workspace/changes/c1/diff'] = () =>
      json({ path: 'notas.md', diff: '@@ -0,0 +1 @@\n+hola\n' });
    const block = await screen.findByTestId('changes');
    expect(within(block).getByText('Cambios del agente')).toBeTruthy();
    await userEvent.click(within(block).getByRole('button', { name: 'Ver diff: notas.md' }));
    const diff = await screen.findByTestId('diff');
    expect(within(diff).getByText('+hola').className).toBe('d-add');
    await userEvent.click(within(diff).getByRole('button', { name: 'Cerrar' }));
    await waitFor(() => expect(screen.queryByTestId('diff')).toBeNull());

    // A second change keeps the block, so the note can be read.
    changes = [
      { id: 'c1', action: 'create', path: 'notas.md' },
      { id: 'c0', action: 'edit', path: 'a.txt' },
    ];
    await agent.readChanges();
    routes['POST /workspace/changes/c1/revert'] = () => {
      changes = [{ id: 'c0', action: 'edit', path: 'a.txt' }];
      return json({ path: 'notas.md', restored: 'deleted' });
    };
    await userEvent.click(
      within(block).getByRole('button', { name: 'Deshacer este cambio: notas.md' }),
    );
    await confirmDialog();
    await within(block).findByText('Revertido: notas.md (deleted).');
    expect(sent('POST /workspace/changes/c1/revert')[0].auth).toBe('Bearer tk');
    await waitFor(() => expect(within(block).queryByText('notas.md')).toBeNull());
    expect(within(block).getByText('✎')).toBeTruthy();

    routes['POST /workspace/changes/c0/revert'] = () => {
      changes = [];
      return json({ path: 'a.txt', restored: 'restored' });
    };
    await userEvent.click(
      within(block).getByRole('button', { name: 'Deshacer este cambio: a.txt' }),
    );
    await confirmDialog();
    await waitFor(() => expect(screen.queryByTestId('changes')).toBeNull());
  });

  it('offers a blocked command once and posts its exact text with the token', async () => {
    const command = 'touch  "marca"';
    routes['POST /agent/run'] = () =>
      sse(
        { type: 'tool_call', name: 'run_command', input: { command } },
        {
          type: 'tool_result',
          name: 'run_command',
          result: `MODO_SEGURO: no permitido.\n${command}`,
        },
        { type: 'done' },
      );
    routes['POST /terminal/approve'] = () => new Response('nope', { status: 500 });
    await openCode();
    await say('ejecuta `touch marca`');
    const row = await screen.findByTestId('tool-row');
    expect(row.hasAttribute('open')).toBe(true);
    expect(within(row).getByText('bloqueado')).toBeTruthy();
    const allow = within(row).getByRole('button', { name: '✓ Permitir una vez' });

    // A refused approval changes nothing.
    await userEvent.click(allow);
    await waitFor(() => expect(sent('POST /terminal/approve')).toHaveLength(1));
    expect(within(row).getByRole('button', { name: '✓ Permitir una vez' })).toBeTruthy();

    routes['POST /terminal/approve'] = () => json({ ok: true });
    await userEvent.click(allow);
    await within(row).findByText('Aprobado — pide al agente que reintente el comando.');
    expect(within(row).queryByRole('button', { name: '✓ Permitir una vez' })).toBeNull();
    const approval = sent('POST /terminal/approve')[1];
    expect(approval.body).toEqual({ command });
    expect(approval.auth).toBe('Bearer tk');
    expect(approval.url).toBe('http://localhost:8000/terminal/approve');

    // The rail's New clears the session without asking; nothing is sent for it.
    const before = calls.length;
    await userEvent.click(screen.getByRole('button', { name: 'Nueva sesión' }));
    await screen.findByText('¿En qué trabajamos?');
    expect(localStorage.getItem('ruvo_agent_items')).toBeNull();
    expect(calls.slice(before).filter((c) => c.key.startsWith('POST'))).toEqual([]);
  });

  it('Stop ends the run with the stopped line; the activity line shows the heartbeat meanwhile', async () => {
    routes['POST /agent/run'] = openRun([
      { type: 'tool_call', name: 'run_command', input: { command: 'sleep 60' } },
      { type: 'heartbeat', phase: 'herramienta', activity: 'ejecutando: sleep 60', elapsed_s: 3 },
    ]);
    await openCode();
    await say('ejecuta `sleep 60`');
    const activity = await screen.findByTestId('agent-activity');
    expect(activity.getAttribute('aria-live')).toBe('polite');
    await within(activity).findByText('herramienta: ejecutando: sleep 60 · 3s');
    const stop = screen.getByRole('button', { name: 'Detener' });
    await userEvent.click(stop);
    await screen.findByText('⏹ Detenido por ti. Dime cómo seguimos.');
    await waitFor(() => expect(busy.get()).toBe(false));
    expect(activity.textContent).toBe('');
    expect(screen.getByTestId('tool-row').textContent).toContain('ejecutando…');
    // The next run sends the dialogue again, the stopped line included.
    routes['POST /agent/run'] = () => sse({ type: 'done' });
    await say('sigue');
    await waitFor(() => expect(sent('POST /agent/run')).toHaveLength(2));
    expect((sent('POST /agent/run')[1].body as { messages: unknown }).messages).toEqual([
      { role: 'user', content: 'ejecuta `sleep 60`' },
      { role: 'assistant', content: '⏹ Detenido por ti. Dime cómo seguimos.' },
      { role: 'user', content: 'sigue' },
    ]);

    // `/clear` starts a new session and says so.
    await say('/clear');
    await screen.findByText('Sesión del agente reiniciada.');
    expect(screen.queryByTestId('agent-user')).toBeNull();
    expect(sent('POST /agent/run')).toHaveLength(2);
  });

  it('a refused run is an error line with the reply body', async () => {
    routes['POST /agent/run'] = () =>
      new Response('Ya hay una ejecución en curso.', { status: 409 });
    await openCode();
    await say('hola');
    await screen.findByText('⚠ Error: Ya hay una ejecución en curso.');
    expect(busy.get()).toBe(false);
  });
});

describe('attaching a folder', { timeout: 30_000 }, () => {
  it('in a browser asks for the path, trims it, records it and reads the workspace again', async () => {
    routes['POST /workspace/connect'] = () => {
      workspace = { connected: true, path: '/home/ana/app', name: 'app', can_connect: true };
      return json({ ok: true });
    };
    await openCode();
    await screen.findByText(/Elige arriba la carpeta de TU proyecto/);
    await userEvent.click(screen.getByRole('button', { name: 'Conectar carpeta' }));
    const field = await screen.findByRole('textbox', { name: 'Ruta de la carpeta del proyecto' });
    expect(field.getAttribute('placeholder')).toBe('C:/Users/you/project');
    await userEvent.type(field, '  /home/ana/app  {Enter}');
    await waitFor(() => expect(sent('POST /workspace/connect')).toHaveLength(1));
    expect(sent('POST /workspace/connect')[0].body).toEqual({ path: '/home/ana/app' });
    expect(sent('POST /workspace/connect')[0].auth).toBeUndefined();
    expect(JSON.parse(localStorage.getItem('ruvo_recent_folders')!)).toEqual(['/home/ana/app']);
    const selector = await screen.findByRole('button', { name: /app/, expanded: false });
    expect(selector.getAttribute('title')).toBe('/home/ana/app');

    // A refused attach: a notice, nothing else changes.
    routes['POST /workspace/connect'] = () =>
      new Response('La carpeta no existe.', { status: 400 });
    await userEvent.click(screen.getByRole('button', { name: 'Conectar carpeta' }));
    const again = await screen.findByRole('textbox', { name: 'Ruta de la carpeta del proyecto' });
    expect((again as HTMLInputElement).value).toBe('/home/ana/app');
    await userEvent.clear(again);
    await userEvent.type(again, '/nada{Enter}');
    await screen.findByText('No se pudo conectar: Error: La carpeta no existe.');
    expect(JSON.parse(localStorage.getItem('ruvo_recent_folders')!)).toEqual(['/home/ana/app']);
  });

  it('inside the shell uses the native chooser: a cancel sends nothing and asks nothing', async () => {
    const invoke = vi.fn(async () => null as unknown);
    (window as { __HOST_INTERNALS__?: unknown }).__HOST_INTERNALS__ = { invoke };
    await openCode();
    await userEvent.click(screen.getByRole('button', { name: 'Conectar carpeta' }));
    await waitFor(() => expect(invoke).toHaveBeenCalledTimes(1));
    expect(invoke).toHaveBeenCalledWith(
      'plugin:dialog|open',
      { options: { directory: true, multiple: false, title: 'Elige la carpeta del proyecto' } },
      undefined,
    );
    await act(async () => {
      await new Promise((r) => setTimeout(r, 0));
    });
    expect(screen.queryByRole('textbox', { name: 'Ruta de la carpeta del proyecto' })).toBeNull();
    expect(sent('POST /workspace/connect')).toHaveLength(0);

    // A chosen folder attaches; "Añadir carpeta" in the chat's menu goes the same way.
    invoke.mockImplementation(async () => '/srv/proyecto');
    routes['POST /workspace/connect'] = () => json({ ok: true });
    await userEvent.click(screen.getByRole('link', { name: /Inicio|Home/ }));
    expect(view()).toBe('chat');
    await userEvent.click(await screen.findByRole('button', { name: 'Añadir' }));
    await userEvent.click(await screen.findByRole('menuitem', { name: 'Añadir carpeta' }));
    await waitFor(() => expect(sent('POST /workspace/connect')).toHaveLength(1));
    expect(view()).toBe('agent');
    expect(sent('POST /workspace/connect')[0].body).toEqual({ path: '/srv/proyecto' });

    // A chooser that fails falls back to the prompt.
    invoke.mockImplementation(async () => {
      throw 'Command plugin:dialog|open not allowed by ACL';
    });
    await userEvent.click(screen.getByRole('button', { name: 'Conectar carpeta' }));
    await screen.findByRole('textbox', { name: 'Ruta de la carpeta del proyecto' });
  });
});
