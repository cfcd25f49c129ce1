import { cleanup, render, screen, waitFor } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { AccountDialog, shortAddress } from './AccountDialog';
import { setToken, type User } from './api';
import { lookup } from './i18n';
import { NO_WALLET_MESSAGE } from './wallet';

type Handler = (body: Record<string, unknown> | undefined) => Response;
let routes: Record<string, Handler>;
let sent: { path: string; body: Record<string, unknown> | undefined }[];

const json = (v: unknown, status = 200) => new Response(JSON.stringify(v), { status });

beforeEach(() => {
  localStorage.clear();
  setToken(null);
  routes = {};
  sent = [];
  vi.stubGlobal(
    'fetch',
    vi.fn(async (url: string, init: RequestInit = {}) => {
      const path = new URL(url).pathname;
      const body = init.body
        ? (JSON.parse(init.body as string) as Record<string, unknown>)
        : undefined;
      sent.push({ path, body });
      return (routes[path] ?? (() => new Response('', { status: 404, statusText: 'Not Found' })))(
        body,
      );
    }),
  );
});

afterEach(() => {
  cleanup();
  vi.unstubAllGlobals();
  delete (window as unknown as { ethereum?: unknown }).ethereum;
});

const t = lookup('es');

function show(props: Partial<Parameters<typeof AccountDialog>[0]> = {}) {
  const handlers = { onClose: vi.fn(), onAuthenticated: vi.fn(), onSignOut: vi.fn() };
  render(<AccountDialog t={t} user={null} resetToken={null} {...handlers} {...props} />);
  return handlers;
}

describe('sign-in forms', () => {
  it('login stores the token and reports back; the button waits for both fields', async () => {
    routes['/auth/login'] = () => json({ access_token: 'tk1' });
    const h = show();
    const submit = screen.getByRole('button', { name: 'Entrar' });
    expect((submit as HTMLButtonElement).disabled).toBe(true);
    await userEvent.type(screen.getByPlaceholderText('email'), 'a@b.c');
    expect((submit as HTMLButtonElement).disabled).toBe(true);
    await userEvent.type(screen.getByPlaceholderText('nueva contraseña (mín. 8)'), 'pw{Enter}');
    await waitFor(() => expect(h.onAuthenticated).toHaveBeenCalled());
    expect(sent[0]).toEqual({ path: '/auth/login', body: { email: 'a@b.c', password: 'pw' } });
    expect(localStorage.getItem('ruvo_token')).toBe('tk1');
  });

  it('a refusal shows the reply text cut to 160 characters and keeps the fields', async () => {
    routes['/auth/register'] = () => new Response('x'.repeat(300), { status: 400 });
    show();
    await userEvent.click(screen.getByRole('tab', { name: 'Crear cuenta' }));
    await userEvent.type(screen.getByPlaceholderText('email'), 'a@b.c');
    await userEvent.type(screen.getByPlaceholderText('nueva contraseña (mín. 8)'), 'pw');
    await userEvent.click(screen.getByRole('button', { name: 'Crear cuenta' }));
    const line = await screen.findByRole('alert');
    expect(line.textContent).toBe(('Error: ' + 'x'.repeat(300)).slice(0, 160));
    expect(sent[0].body).toEqual({ email: 'a@b.c', password: 'pw', name: '' });
    expect((screen.getByPlaceholderText('email') as HTMLInputElement).value).toBe('a@b.c');
  });

  it('a reset link ends in the login mode with the message shown and the password empty', async () => {
    routes['/auth/reset'] = () => json({ message: 'Contraseña actualizada' });
    show({ resetToken: 'rt9' });
    expect(screen.getByText('Elige tu nueva contraseña')).toBeTruthy();
    expect(screen.queryByPlaceholderText('email')).toBeNull();
    await userEvent.type(screen.getByPlaceholderText('nueva contraseña (mín. 8)'), 'nuevaclave');
    await userEvent.click(screen.getByRole('button', { name: 'Guardar contraseña' }));
    await screen.findByText('Contraseña actualizada');
    expect(sent[0]).toEqual({
      path: '/auth/reset',
      body: { token: 'rt9', password: 'nuevaclave' },
    });
    expect(screen.getByRole('tab', { name: 'Entrar' })).toBeTruthy();
    expect(
      (screen.getByPlaceholderText('nueva contraseña (mín. 8)') as HTMLInputElement).value,
    ).toBe('');
  });

  it('forgot mode sends the email and shows the reply message', async () => {
    routes['/auth/forgot'] = () => json({ message: 'Revisa tu correo' });
    show();
    await userEvent.click(screen.getByText('¿Has olvidado tu contraseña?'));
    expect(screen.getByText('Te enviaremos un enlace para restablecerla.')).toBeTruthy();
    expect(screen.queryByPlaceholderText('nueva contraseña (mín. 8)')).toBeNull();
    await userEvent.type(screen.getByPlaceholderText('email'), 'a@b.c');
    await userEvent.click(screen.getByRole('button', { name: 'Enviar enlace' }));
    await screen.findByText('Revisa tu correo');
    await userEvent.click(screen.getByText('← Volver a entrar'));
    expect(screen.queryByText('Revisa tu correo')).toBeNull();
  });
});

describe('wallet', () => {
  it('without a wallet shows the missing-wallet message and sends nothing', async () => {
    show();
    await userEvent.click(screen.getByRole('button', { name: '⬡ Entrar con wallet (MetaMask)' }));
    expect((await screen.findByRole('alert')).textContent).toBe(NO_WALLET_MESSAGE);
    expect(sent).toHaveLength(0);
  });

  it('signs the challenge with the lowercased address, message first', async () => {
    const requests: { method: string; params?: unknown[] }[] = [];
    (window as unknown as { ethereum: unknown }).ethereum = {
      request: async (a: { method: string; params?: unknown[] }) => {
        requests.push(a);
        return a.method === 'eth_requestAccounts'
          ? ['0xAbCDef0123456789aBcDeF0123456789ABCDEF01']
          : '0xsig';
      },
    };
    routes['/auth/web3/nonce'] = () => json({ message: 'Firma esto: 42', nonce_token: 'nt' });
    routes['/auth/web3/login'] = () => json({ access_token: 'wt' });
    const h = show();
    await userEvent.click(screen.getByRole('button', { name: '⬡ Entrar con wallet (MetaMask)' }));
    await waitFor(() => expect(h.onAuthenticated).toHaveBeenCalled());
    const addr = '0xabcdef0123456789abcdef0123456789abcdef01';
    expect(sent[0].body).toEqual({ address: addr });
    expect(requests[1]).toEqual({ method: 'personal_sign', params: ['Firma esto: 42', addr] });
    expect(sent[1]).toEqual({
      path: '/auth/web3/login',
      body: { nonce_token: 'nt', signature: '0xsig' },
    });
    expect(localStorage.getItem('ruvo_token')).toBe('wt');
  });
});

describe('account details', () => {
  const user: User = { email: 'ana@x.es', name: 'Ana', wallet: '', is_admin: false };

  it('shows the sign-in forms when the token is gone even with a record', () => {
    show({ user });
    expect(screen.queryByText('ana@x.es')).toBeNull();
  });

  it('change password needs a current password and eight characters', async () => {
    setToken('tk');
    routes['/auth/password'] = () => json({ message: 'Contraseña cambiada' });
    show({ user });
    expect(screen.getByText('ana@x.es')).toBeTruthy();
    expect(screen.getByTestId('account-wallet').textContent).toBe('sin vincular');
    const save = screen.getByRole('button', { name: 'Guardar' }) as HTMLButtonElement;
    await userEvent.type(screen.getByPlaceholderText('contraseña actual'), 'vieja');
    await userEvent.type(screen.getByPlaceholderText('nueva contraseña (mín. 8)'), '1234567');
    expect(save.disabled).toBe(true);
    await userEvent.keyboard('{Enter}');
    expect(sent).toHaveLength(0);
    await userEvent.type(screen.getByPlaceholderText('nueva contraseña (mín. 8)'), '8');
    expect(save.disabled).toBe(false);
    await userEvent.keyboard('{Enter}');
    await screen.findByText('Contraseña cambiada');
    expect(sent[0].body).toEqual({ current_password: 'vieja', new_password: '12345678' });
    expect((screen.getByPlaceholderText('contraseña actual') as HTMLInputElement).value).toBe('');
  });

  it('shortens a linked wallet and offers sign-out', async () => {
    setToken('tk');
    const h = show({ user: { ...user, wallet: '0x1234567890abcdef' } });
    expect(screen.getByTestId('account-wallet').textContent).toBe('0x1234…cdef');
    expect(screen.queryByText('Vincular wallet')).toBeNull();
    await userEvent.click(screen.getByText('Cerrar sesión'));
    expect(h.onSignOut).toHaveBeenCalled();
  });

  it('closes on a click outside and on the close button', async () => {
    const h = show();
    await userEvent.click(screen.getByTestId('account-dialog'));
    await userEvent.click(screen.getByRole('button', { name: 'Cerrar' }));
    expect(h.onClose).toHaveBeenCalledTimes(2);
  });

  it('shortAddress keeps six and four', () => {
    expect(shortAddress('0xabcdefabcdefabcd')).toBe('0xabcd…abcd');
  });
});
