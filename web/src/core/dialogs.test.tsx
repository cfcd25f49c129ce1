import { act, fireEvent, screen, waitFor } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { afterEach, describe, expect, it } from 'vitest';
import { confirmDialog, promptDialog } from './dialogs';

// Wrapped so awaiting the opening does not also await the answer.
async function open<T>(p: () => Promise<T>): Promise<{ answer: Promise<T> }> {
  let answer!: Promise<T>;
  await act(async () => {
    answer = p();
  });
  return { answer };
}

afterEach(async () => {
  // Leave no dialog behind for the next test.
  const cancel = screen.queryByText('Cancelar');
  if (cancel) await act(async () => fireEvent.click(cancel));
});

describe('prompt dialog', () => {
  it('lives in its own root, focuses and selects the initial text, Enter answers trimmed', async () => {
    const { answer } = await open(() => promptDialog('Nombre', '  viejo  ', 'escribe'));
    const input = screen.getByPlaceholderText('escribe') as HTMLInputElement;
    expect(input.closest('.dialog-root')?.parentElement).toBe(document.body);
    expect(document.activeElement).toBe(input);
    expect(input.selectionStart).toBe(0);
    expect(input.selectionEnd).toBe('  viejo  '.length);
    await userEvent.keyboard('{Enter}');
    await expect(answer).resolves.toBe('viejo');
    await waitFor(() => expect(screen.queryByRole('dialog')).toBeNull());
  });

  it.each([
    ['Escape', async () => void (await userEvent.keyboard('{Escape}'))],
    [
      'click outside',
      // The dialog element itself is hit only on its backdrop: the box fills it.
      async () => void fireEvent.mouseDown(screen.getByRole('dialog')),
    ],
    ['Cancelar', async () => void (await userEvent.click(screen.getByText('Cancelar')))],
  ] as [string, () => Promise<void>][])('%s cancels', async (_n, act_) => {
    const { answer } = await open(() => promptDialog('Título', 'x'));
    await act(act_);
    await expect(answer).resolves.toBeNull();
  });

  it('a blank field answers nothing', async () => {
    const { answer } = await open(() => promptDialog('Título'));
    await userEvent.keyboard('   ');
    await userEvent.click(screen.getByText('Aceptar'));
    await expect(answer).resolves.toBeNull();
  });

  it('clicking inside the box does not cancel', async () => {
    const { answer } = await open(() => promptDialog('Título', 'a'));
    fireEvent.mouseDown(screen.getByRole('heading', { name: 'Título' }));
    expect(screen.getByRole('dialog')).toBeTruthy();
    await userEvent.click(screen.getByText('Aceptar'));
    await expect(answer).resolves.toBe('a');
  });
});

describe('confirmation dialog', () => {
  it('focuses the confirm button, which carries the danger style when asked', async () => {
    const { answer } = await open(() => confirmDialog('¿Borrar?', true));
    const ok = screen.getByText('Confirmar');
    expect(document.activeElement).toBe(ok);
    expect(ok.className).toContain('btn-danger');
    await userEvent.click(ok);
    await expect(answer).resolves.toBe(true);
  });

  it('a new dialog replaces the shown one, which answers as cancelled', async () => {
    const { answer: first } = await open(() => confirmDialog('Primero'));
    const { answer: second } = await open(() => promptDialog('Segundo', 'b'));
    await expect(first).resolves.toBe(false);
    expect(screen.getAllByRole('dialog')).toHaveLength(1);
    expect(screen.getByRole('dialog', { name: 'Segundo' })).toBeTruthy();
    await userEvent.keyboard('{Enter}');
    await expect(second).resolves.toBe('b');
  });
});
