import { act, cleanup, render, screen } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { setToken } from './api';
import { busy } from './busy';
import type { ComposerConfig, ComposerHook, FeatureSet } from './features';
import { Frame } from './Frame';

beforeEach(() => {
  localStorage.clear();
  localStorage.setItem('ruvo_onboarded', '1');
  localStorage.setItem('ruvo_lang', 'es');
  // Signed in, so that no account dialog comes up and takes the keyboard.
  setToken('tk');
  vi.stubGlobal(
    'fetch',
    vi.fn(async (url: string) =>
      url.endsWith('/auth/me')
        ? new Response('{"email":"ana@x.es"}', { status: 200 })
        : new Response('', { status: 404 }),
    ),
  );
});

afterEach(() => {
  cleanup();
  act(() => busy.set(false));
  vi.unstubAllGlobals();
});

async function setup(extra: FeatureSet = {}) {
  const submitted: string[] = [];
  const stop = vi.fn();
  const config: ComposerConfig = {
    placeholder: 'ph.chat',
    pasteDrop: false,
    whileBusy: 'queue',
    slashHint: true,
    submit: ({ text }) => {
      submitted.push(text);
      busy.set(true);
    },
    stop,
  };
  render(<Frame features={{ composers: { chat: config }, ...extra }} />);
  await screen.findByText('ana@x.es');
  return { submitted, stop, field: screen.getByLabelText('Escribe a ruvo…') };
}

describe('composer', () => {
  it('Send turns into Stop under the same focus', async () => {
    const { submitted, stop, field } = await setup();
    await userEvent.type(field, 'hola');
    const button = screen.getByRole('button', { name: 'Enviar' });
    act(() => button.focus());
    await userEvent.keyboard('{Enter}');
    expect(submitted).toEqual(['hola']);
    expect(screen.getByRole('button', { name: 'Detener' })).toBe(document.activeElement);
    await userEvent.keyboard('{Enter}');
    expect(stop).toHaveBeenCalledTimes(1);
  });

  it('hooks see keys first, expand templates, and take client commands even while busy', async () => {
    const used: string[] = [];
    const hook: ComposerHook = {
      id: 'slash',
      Popup: ({ text }) => (text.startsWith('/') ? <ul aria-label="comandos" /> : null),
      onKeyDown: (e) => {
        if (e.key !== 'ArrowDown') return false;
        used.push('down');
        return true;
      },
      beforeSubmit: (text) => {
        if (text === '/theme') {
          used.push('theme');
          return null;
        }
        return text.replace('{fecha}', 'hoy');
      },
    };
    const { submitted, field } = await setup({ composerHooks: [hook] });
    await userEvent.type(field, 'para {{fecha}{ArrowDown}{Enter}');
    expect(submitted).toEqual(['para hoy']);
    await userEvent.type(field, '/theme');
    expect(screen.getByLabelText('comandos')).toBeTruthy();
    await userEvent.keyboard('{Enter}');
    expect(used).toEqual(['down', 'theme']);
    expect((field as HTMLTextAreaElement).value).toBe('');
    expect(submitted).toEqual(['para hoy']);
  });
});
