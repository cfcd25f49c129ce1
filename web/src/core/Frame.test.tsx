import { act, cleanup, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { setToken } from './api';
import { Frame } from './Frame';
import { busy } from './busy';
import type { ComposerConfig, FeatureSet } from './features';
import { useFrame, useFrameActions } from './frame-context';

type Handler = (init: RequestInit) => Response;
let routes: Record<string, Handler>;
let sent: { method: string; path: string; body?: string }[];

const json = (v: unknown, status = 200) => new Response(JSON.stringify(v), { status });
// Like the server: the record only for a request that carries a token.
const me = (user: Record<string, unknown>) => (init: RequestInit) =>
  (init.headers as Record<string, string>)?.Authorization
    ? json(user)
    : new Response('{"detail":"no"}', { status: 401 });

beforeEach(() => {
  localStorage.clear();
  localStorage.setItem('ruvo_onboarded', '1');
  localStorage.setItem('ruvo_lang', 'es');
  setToken(null);
  window.history.replaceState(null, '', '/');
  sent = [];
  routes = {
    'GET /models': () =>
      json({
        models: [
          { id: 'm1', label: 'Uno', description: 'rápido' },
          { id: 'm2', label: 'Dos', description: 'lento', disponible: false },
        ],
        default: 'm1',
      }),
    'GET /projects': () => json([]),
    'GET /commands': () => json({ commands: [] }),
    'GET /auth/me': () => new Response('{"detail":"no"}', { status: 401 }),
  };
  vi.stubGlobal(
    'fetch',
    vi.fn(async (url: string, init: RequestInit = {}) => {
      const u = new URL(url);
      const key = `${init.method ?? 'GET'} ${u.pathname}`;
      sent.push({
        method: init.method ?? 'GET',
        path: u.pathname + u.search,
        body: init.body as string,
      });
      return (routes[key] ?? (() => new Response('', { status: 404, statusText: 'Not Found' })))(
        init,
      );
    }),
  );
});

afterEach(() => {
  cleanup();
  vi.unstubAllGlobals();
  vi.useRealTimers();
});

function signedIn(user: Record<string, unknown>) {
  setToken('tk');
  routes['GET /auth/me'] = me(user);
}

describe('sign-in gate', () => {
  it('covers the app and opens the account dialog by itself; sign-out brings both back', async () => {
    render(<Frame />);
    expect(await screen.findByTestId('signin-gate')).toBeTruthy();
    expect(await screen.findByRole('dialog', { name: 'Cuenta' })).toBeTruthy();

    routes['POST /auth/login'] = () => json({ access_token: 'fresh' });
    routes['GET /auth/me'] = me({ email: 'ana@x.es', name: '' });
    const dlg = screen.getByRole('dialog', { name: 'Cuenta' });
    await userEvent.type(within(dlg).getByPlaceholderText('email'), 'ana@x.es');
    await userEvent.type(
      within(dlg).getByPlaceholderText('nueva contraseña (mín. 8)'),
      'pw{Enter}',
    );
    await waitFor(() => expect(screen.queryByTestId('signin-gate')).toBeNull());
    expect(within(dlg).getByTestId('account-email').textContent).toBe('ana@x.es');
    expect(screen.getByTestId('user-button').textContent).toContain('A');

    await userEvent.click(within(dlg).getByText('Cerrar sesión'));
    expect(localStorage.getItem('ruvo_token')).toBeNull();
    expect(screen.getByTestId('signin-gate')).toBeTruthy();
    // The refreshed check goes out without a token.
    await waitFor(() =>
      expect(sent.filter((s) => s.path === '/auth/me').length).toBeGreaterThanOrEqual(3),
    );
  });
});

describe('boot', () => {
  it('a reset link opens the reset mode and the address loses its query', async () => {
    signedIn({ email: 'a@b' });
    window.history.replaceState(null, '', '/?reset=abc&x=1');
    render(<Frame />);
    expect(await screen.findByText('Elige tu nueva contraseña')).toBeTruthy();
    expect(window.location.search).toBe('');
    expect(window.location.pathname).toBe('/');
  });

  it('sends a verify token once and prefills the composer from prompt', async () => {
    window.history.replaceState(null, '', '/?verify=v1&prompt=hola%20mundo');
    render(<Frame features={{ composers: { chat: composer('ph.chat') } }} />);
    await waitFor(() => expect(sent.some((s) => s.path === '/auth/verify')).toBe(true));
    expect(sent.find((s) => s.path === '/auth/verify')!.body).toBe('{"token":"v1"}');
    expect((screen.getByLabelText('Escribe a ruvo…') as HTMLTextAreaElement).value).toBe(
      'hola mundo',
    );
    expect(window.location.search).toBe('');
  });

  it('asks for models, then projects and commands, then the account', async () => {
    render(<Frame />);
    await screen.findByTestId('signin-gate');
    expect(sent.slice(0, 4).map((s) => s.path)).toEqual([
      '/models',
      '/projects',
      '/commands',
      '/auth/me',
    ]);
  });
});

describe('user menu', () => {
  it.each([
    [true, true],
    [false, false],
  ])('admin %s sees the dashboard entry: %s', async (admin, shown) => {
    signedIn({ email: 'a@b', name: 'ana', is_admin: admin });
    render(<Frame />);
    const btn = await screen.findByTestId('user-button');
    await waitFor(() => expect(btn.textContent).toContain('ana'));
    await userEvent.click(btn);
    await screen.findByRole('menu');
    expect(!!screen.queryByRole('menuitem', { name: 'Panel de control' })).toBe(shown);
    if (shown) {
      await userEvent.click(screen.getByRole('menuitem', { name: 'Panel de control' }));
      expect(screen.getByTestId('view-title').textContent).toBe('Panel de control');
      expect(screen.queryByRole('menu')).toBeNull();
    }
  });

  it('the theme entry toggles, keeps the menu open, and an outside click closes it', async () => {
    signedIn({ email: 'a@b' });
    render(<Frame />);
    await userEvent.click(await screen.findByTestId('user-button'));
    await userEvent.click(await screen.findByRole('menuitem', { name: 'Modo oscuro' }));
    expect(document.documentElement.getAttribute('data-theme')).toBe('dark');
    expect(screen.getByRole('menuitem', { name: 'Modo claro' })).toBeTruthy();
    fireEvent.mouseDown(screen.getByTestId('view-title'));
    expect(screen.queryByRole('menu')).toBeNull();
  });
});

describe('navigation', () => {
  it('Ctrl+K starts a new chat from any view', async () => {
    signedIn({ email: 'a@b' });
    const onNew = vi.fn();
    function Listener() {
      const { on } = useFrame();
      useListener(on, onNew);
      return null;
    }
    render(<Frame features={{ background: [Listener] }} />);
    await userEvent.click(screen.getByRole('button', { name: 'Proyectos' }));
    expect(screen.getByTestId('view-title').textContent).toBe('Proyectos');
    const ev = new KeyboardEvent('keydown', { key: 'k', ctrlKey: true, cancelable: true });
    act(() => {
      window.dispatchEvent(ev);
    });
    expect(ev.defaultPrevented).toBe(true);
    expect(screen.getByTestId('view-title').textContent).toBe('Nueva conversación');
    expect(onNew).toHaveBeenCalledTimes(1);
  });

  it('the Code view titles itself with the chats label and the badge, and its New resets the agent', async () => {
    const onReset = vi.fn();
    function Listener() {
      useListener(useFrame().on, onReset, 'new-agent-session');
      return null;
    }
    render(<Frame features={{ background: [Listener] }} />);
    await userEvent.click(screen.getByRole('link', { name: 'Code' }));
    expect(screen.getByRole('link', { name: 'Code' }).getAttribute('aria-current')).toBe('page');
    expect(screen.getByTestId('view-title').textContent).toBe('ChatsCODE');
    await userEvent.click(screen.getByRole('button', { name: 'Nueva sesión' }));
    expect(onReset).toHaveBeenCalledTimes(1);
  });

  it('Ctrl+Shift+F opens the rail and focuses the search 50 ms later', async () => {
    vi.useFakeTimers();
    function Search() {
      return <input data-rail-search aria-label="buscar" />;
    }
    render(<Frame features={{ railList: Search }} />);
    act(() => {
      window.dispatchEvent(
        new KeyboardEvent('keydown', { key: 'F', ctrlKey: true, shiftKey: true }),
      );
    });
    expect(document.querySelector('.app')!.className).toContain('rail-open');
    expect(document.activeElement).not.toBe(screen.getByLabelText('buscar'));
    act(() => {
      vi.advanceTimersByTime(50);
    });
    expect(document.activeElement).toBe(screen.getByLabelText('buscar'));
  });

  it('each view draws the composer it declares; a view without one has no hint row', async () => {
    const submitted: [string, string, number][] = [];
    const take = (view: string) => (m: { text: string; files: unknown[] }) => {
      submitted.push([view, m.text, m.files.length]);
    };
    const features: FeatureSet = {
      composers: {
        chat: { ...composer('ph.chat', take('chat')), accept: '.txt', pasteDrop: true },
        agent: { ...composer('ph.agent', take('agent')), slashHint: false, whileBusy: 'hold' },
      },
    };
    // Signed in, so that no account dialog comes up and takes the keyboard.
    signedIn({ email: 'ana@x.es' });
    render(<Frame features={features} />);
    await screen.findByText('ana@x.es');
    const chatField = screen.getByLabelText('Escribe a ruvo…');
    expect(document.querySelector('.hint-row')!.textContent).toBe(
      'Enter enviar · Shift+Enter nueva línea · / comandos',
    );
    // Attachments and text stay with their view while another one is shown.
    await userEvent.upload(
      screen.getByTestId('attach-input') as HTMLInputElement,
      new File(['hola'], 'notas.txt', { type: 'text/plain' }),
    );
    await screen.findByText('notas.txt');
    await userEvent.type(chatField, 'borrador');
    await userEvent.click(screen.getByRole('link', { name: /Code/ }));
    expect(screen.queryByTestId('attach-input')).toBeNull();
    expect(document.querySelector('.hint-row')!.textContent).toBe(
      'Enter enviar · Shift+Enter nueva línea',
    );
    act(() => busy.set(true));
    await userEvent.type(screen.getByLabelText('Da una tarea al agente…'), 'arregla{Enter}');
    act(() => busy.set(false));
    await userEvent.click(screen.getByRole('button', { name: 'Artefactos' }));
    expect(screen.queryByTestId('composer')).toBeNull();
    expect(document.querySelector('.hint-row')).toBeNull();
    await userEvent.click(screen.getByRole('link', { name: /Inicio/ }));
    expect(screen.getByText('notas.txt')).toBeTruthy();
    await userEvent.type(screen.getByLabelText('Escribe a ruvo…'), '{Enter}');
    // The Code view held its message while busy; the chat's went out with its file.
    expect(submitted).toEqual([['chat', 'borrador', 1]]);
    expect(screen.queryByText('notas.txt')).toBeNull();
  });
});

describe('settings', () => {
  it('switching the language re-renders rail, top bar and view at once', async () => {
    render(<Frame />);
    await userEvent.click(screen.getByRole('button', { name: 'Personalizar' }));
    expect(screen.getByTestId('view-title').textContent).toBe('Personalizar');
    await userEvent.click(await screen.findByRole('button', { name: 'English' }));
    expect(screen.getByTestId('view-title').textContent).toBe('Customize');
    expect(screen.getByRole('button', { name: 'Projects' })).toBeTruthy();
    expect(screen.getByRole('heading', { name: 'Interface language' })).toBeTruthy();
    expect(localStorage.getItem('ruvo_lang')).toBe('en');
    expect(document.documentElement.lang).toBe('en');
  });

  it('lists the models, disables unavailable ones, and a choice sets the current model', async () => {
    let model: string | null = null;
    function Peek() {
      model = useFrame().model;
      return null;
    }
    render(<Frame features={{ background: [Peek] }} />);
    await userEvent.click(screen.getByRole('button', { name: 'Personalizar' }));
    const one = await screen.findByRole('button', { name: 'Uno — rápido' });
    await waitFor(() => expect(model).toBe('m1'));
    expect(one.getAttribute('aria-pressed')).toBe('true');
    expect(
      (screen.getByRole('button', { name: 'Dos — lento' }) as HTMLButtonElement).disabled,
    ).toBe(true);
  });

  it('loads and saves custom instructions and style; the button reads Guardado ✓ for 1.5 s', async () => {
    signedIn({ email: 'a@b' });
    routes['GET /personalize'] = () =>
      json({
        custom_instructions: 'Soy Ana',
        style: 'normal',
        styles: [
          { id: 'normal', label: 'Normal' },
          { id: 'breve', label: 'Breve' },
        ],
      });
    routes['PUT /personalize'] = () => json({ ok: true });
    render(<Frame />);
    await userEvent.click(screen.getByRole('button', { name: 'Personalizar' }));
    fireEvent.click(screen.getByText('👤 Cómo debe tratarte ruvo'));
    const area = (await screen.findByDisplayValue('Soy Ana')) as HTMLTextAreaElement;
    expect(area.rows).toBe(4);
    await userEvent.click(screen.getByRole('button', { name: 'Breve' }));
    vi.useFakeTimers({ shouldAdvanceTime: true });
    fireEvent.click(screen.getByRole('button', { name: 'Guardar' }));
    await screen.findByRole('button', { name: 'Guardado ✓' });
    expect(JSON.parse(sent.find((s) => s.method === 'PUT')!.body!)).toEqual({
      custom_instructions: 'Soy Ana',
      style: 'breve',
    });
    act(() => {
      vi.advanceTimersByTime(1500);
    });
    expect(screen.getByRole('button', { name: 'Guardar' })).toBeTruthy();
  });

  it('stores the voice language at once', async () => {
    render(<Frame />);
    await userEvent.click(screen.getByRole('button', { name: 'Personalizar' }));
    await userEvent.selectOptions(screen.getByRole('combobox', { name: 'Voz' }), 'pt-BR');
    expect(localStorage.getItem('ruvo_voice_lang')).toBe('pt-BR');
  });
});

describe('onboarding', () => {
  it('walks three steps and never returns once finished', async () => {
    localStorage.removeItem('ruvo_onboarded');
    const { unmount } = render(<Frame />);
    // Its code arrives on first use.
    expect(
      await screen.findByText('Bienvenido a ruvo', { selector: '.onboarding h2' }),
    ).toBeTruthy();
    await userEvent.click(screen.getByRole('button', { name: 'Siguiente' }));
    await userEvent.click(screen.getByRole('button', { name: 'Siguiente' }));
    await userEvent.click(screen.getByRole('button', { name: '¡A trabajar!' }));
    expect(localStorage.getItem('ruvo_onboarded')).toBe('1');
    expect(document.querySelector('.onboarding')).toBeNull();
    unmount();
    render(<Frame />);
    expect(document.querySelector('.onboarding')).toBeNull();
  });
});

import { useEffect } from 'react';

function composer(
  placeholder: ComposerConfig['placeholder'],
  submit: ComposerConfig['submit'] = () => undefined,
): ComposerConfig {
  return { placeholder, pasteDrop: false, whileBusy: 'queue', slashHint: true, submit };
}

function useListener(
  on: ReturnType<typeof useFrame>['on'],
  fn: () => void,
  event: 'new-chat' | 'new-agent-session' = 'new-chat',
) {
  useEffect(() => on(event, fn), [on, fn, event]);
}

describe('account check', () => {
  it('a slow failing check that answers after a sign-in does not sign the user out', async () => {
    let answerBoot!: (r: Response) => void;
    let first = true;
    routes['GET /auth/me'] = (init) => {
      if (first) {
        first = false;
        return new Promise<Response>((r) => (answerBoot = r)) as unknown as Response;
      }
      return me({ email: 'ana@x.es' })(init);
    };
    routes['POST /auth/login'] = () => json({ access_token: 'fresh' });
    render(<Frame />);
    await userEvent.click(screen.getByTestId('user-button'));
    await userEvent.click(await screen.findByRole('menuitem', { name: 'Iniciar sesión' }));
    const dlg = screen.getByRole('dialog', { name: 'Cuenta' });
    await userEvent.type(within(dlg).getByPlaceholderText('email'), 'ana@x.es');
    await userEvent.type(
      within(dlg).getByPlaceholderText('nueva contraseña (mín. 8)'),
      'pw{Enter}',
    );
    await waitFor(() =>
      expect(screen.getByTestId('user-button').textContent).toContain('ana@x.es'),
    );
    await act(async () =>
      answerBoot(new Response('', { status: 401, statusText: 'Unauthorized' })),
    );
    expect(screen.getByTestId('user-button').textContent).toContain('ana@x.es');
    expect(screen.queryByTestId('signin-gate')).toBeNull();
  });
});

describe('feature slots', () => {
  it('a component holding only the actions is not drawn again when a notice comes and goes', async () => {
    let draws = 0;
    let actions: ReturnType<typeof useFrameActions> | null = null;
    function Quiet() {
      draws += 1;
      actions = useFrameActions();
      return null;
    }
    render(<Frame features={{ background: [Quiet] }} />);
    await screen.findByRole('dialog', { name: 'Cuenta' });
    await act(async () => {});
    const before = draws;
    act(() => actions!.setNotice('Guardado'));
    expect(screen.getByRole('status').textContent).toBe('Guardado');
    act(() => actions!.setNotice(null));
    expect(draws).toBe(before);
  });

  it('accept lazily loaded views', async () => {
    const { lazy } = await import('react');
    const Projects = lazy(async () => ({ default: () => <p>vista de proyectos</p> }));
    render(<Frame features={{ views: { projects: Projects } }} />);
    await userEvent.click(screen.getByRole('button', { name: 'Proyectos' }));
    expect(await screen.findByText('vista de proyectos')).toBeTruthy();
  });
});
