import { cleanup, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { ApiError, lookup } from '../../core';
import { KnowledgeSection } from './index';

afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

function mount(
  uploadDocument: (f: File | Blob) => Promise<Record<string, unknown>>,
  lang: 'es' | 'en' = 'es',
  stored: Record<string, unknown>[] = [],
) {
  const notices: (string | null)[] = [];
  const api = {
    uploadDocument: vi.fn(uploadDocument),
    listKnowledge: vi.fn(async () => stored.map((d) => ({ ...d }))),
    deleteKnowledge: vi.fn(async (id: string) => {
      stored.splice(
        stored.findIndex((d) => d.id === id),
        1,
      );
      return { ok: true };
    }),
  };
  render(<KnowledgeSection api={api} t={lookup(lang)} notify={(n) => notices.push(n)} />);
  const input = document.querySelector<HTMLInputElement>('input[type=file]')!;
  const choose = (file: File) => fireEvent.change(input, { target: { files: [file] } });
  return { api, notices, input, choose };
}

const pdf = () => new File(['%PDF-1.7 murciélago'], 'informe.pdf', { type: 'application/pdf' });

describe('KnowledgeSection', () => {
  it('announces the upload, then the fragments added; the same file goes up twice', async () => {
    const { api, notices, input, choose } = mount(async () => ({ chunks_added: 7 }));
    expect(input.accept).toBe('.pdf,.docx,.xlsx,.txt,.md,.csv');
    const file = pdf();
    choose(file);
    expect(input.value).toBe('');
    await waitFor(() => expect(notices).toHaveLength(2));
    choose(file);
    await waitFor(() => expect(notices).toHaveLength(4));
    expect(notices).toEqual([
      'Subiendo informe.pdf…',
      'informe.pdf: 7 fragmentos añadidos.',
      'Subiendo informe.pdf…',
      'informe.pdf: 7 fragmentos añadidos.',
    ]);
    expect(api.uploadDocument.mock.calls).toEqual([[file], [file]]);
  });

  it.each([
    [
      'a refusal shows the server sentence',
      new ApiError('El archivo supera el límite de 25 MB.', 413),
      'Error: El archivo supera el límite de 25 MB.',
    ],
    [
      'a long one is cut to 120 characters',
      new ApiError('Z'.repeat(300), 400),
      ('Error: ' + 'Z'.repeat(300)).slice(0, 120),
    ],
    [
      'a network failure shows its text',
      new TypeError('Failed to fetch'),
      'TypeError: Failed to fetch',
    ],
  ])('%s, and the notice stays', async (_, error, notice) => {
    vi.useFakeTimers({ shouldAdvanceTime: true });
    const { notices, choose } = mount(async () => {
      throw error;
    });
    choose(new File(['x'], 'bomba.docx'));
    await waitFor(() => expect(notices).toEqual(['Subiendo bomba.docx…', notice]));
    // Nothing clears it afterwards: it stays until something replaces it.
    await vi.advanceTimersByTimeAsync(60_000);
    expect(notices).toHaveLength(2);
    vi.useRealTimers();
  });

  it('keeps the button from starting a second upload while one is on its way', async () => {
    let finish: (r: Record<string, unknown>) => void = () => {};
    const { notices, choose } = mount(() => new Promise((r) => (finish = r)), 'en');
    const button = screen.getByRole('button', { name: 'Upload document' }) as HTMLButtonElement;
    choose(pdf());
    await waitFor(() => expect(button.disabled).toBe(true));
    finish({ chunks_added: 1 });
    await waitFor(() => expect(button.disabled).toBe(false));
    expect(notices).toEqual(['Uploading informe.pdf…', 'informe.pdf: 1 fragments added.']);
  });

  it('lists the documents, removes one, and reads the list again after an upload', async () => {
    const stored = [
      { id: 'a1', name: 'informe.pdf', size: 10, fragments: 7, created_at: 1 },
      { id: 'b2', name: 'notas.md', size: 5, fragments: 1, created_at: 2 },
    ];
    const { api, choose } = mount(
      async () => {
        stored.push({ id: 'c3', name: 'plan.docx', size: 3, fragments: 2, created_at: 3 });
        return { chunks_added: 2 };
      },
      'es',
      stored,
    );
    expect(await screen.findByText('informe.pdf')).toBeTruthy();
    expect(screen.getByText('7 fragmentos')).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: 'Quitar informe.pdf' }));
    await waitFor(() => expect(screen.queryByText('informe.pdf')).toBeNull());
    expect(api.deleteKnowledge).toHaveBeenCalledWith('a1');
    choose(pdf());
    expect(await screen.findByText('plan.docx')).toBeTruthy();
    expect(screen.getByText('notas.md')).toBeTruthy();
  });

  it('says when there is nothing yet', async () => {
    mount(async () => ({}));
    expect(await screen.findByText('Aún no hay documentos.')).toBeTruthy();
  });
});
