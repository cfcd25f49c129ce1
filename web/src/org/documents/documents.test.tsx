import { cleanup, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { lookup } from '../../core';
import { DocumentButtons } from './DocumentButtons';
import { documentFileName, documentTitle, downloadDocument, type DocumentDeps } from './documents';

describe('document file names', () => {
  it.each([
    ['¿Qué es: la reunión del año?', 'pdf', 'Qué es la reunión del año.pdf'],
    ['Ñandú, pingüino y ÁRBOL_2 - notas', 'docx', 'Ñandú pingino y ÁRBOL_2 - notas.docx'],
    ['a/b\\c<d>|e"f*g', 'xlsx', 'abcdefg.xlsx'],
    ['x'.repeat(39) + 'y:z', 'pdf', 'x'.repeat(39) + 'y.pdf'],
    ['😀'.repeat(39) + 'ab', 'pdf', 'a.pdf'],
    ['漢字 😀', 'pdf', 'documento ruvo.pdf'],
  ] as const)('%j as %s', (title, format, want) => {
    expect(documentFileName(title, format)).toBe(want);
  });

  it('titles a document after its conversation, else generically', () => {
    expect([documentTitle('Plan'), documentTitle(null), documentTitle('  ')]).toEqual([
      'Plan',
      'documento ruvo',
      'documento ruvo',
    ]);
  });
});

describe('downloading a document', () => {
  const deps = (generate: DocumentDeps['generate']) => ({
    generate: vi.fn(generate),
    save: vi.fn(),
    notify: vi.fn(),
    t: lookup('es'),
  });

  it('saves the file under the name made from the conversation title', async () => {
    const blob = new Blob(['%PDF']);
    const d = deps(async () => blob);
    await downloadDocument(d, 'pdf', 'Informe: ventas?', '# Ventas');
    expect(d.generate).toHaveBeenCalledWith('pdf', 'Informe: ventas?', '# Ventas');
    expect(d.save).toHaveBeenCalledWith(blob, 'Informe ventas.pdf');
    expect(d.notify).not.toHaveBeenCalled();
  });

  it('shows the failure for 3.5 s with its text cut to 100 characters', async () => {
    const d = deps(async () => {
      throw new Error('E'.repeat(150));
    });
    await downloadDocument(d, 'xlsx', null, 'x');
    expect(d.generate).toHaveBeenCalledWith('xlsx', 'documento ruvo', 'x');
    expect(d.save).not.toHaveBeenCalled();
    expect(d.notify).toHaveBeenCalledWith(`No se pudo generar xlsx: ${'E'.repeat(100)}`, 3500);
  });
});

describe('document buttons', () => {
  afterEach(cleanup);

  it.each([
    ['a'.repeat(60), []],
    ['a'.repeat(61), ['Descargar como Word', 'Descargar como Excel', 'Descargar como PDF']],
    // Sixty characters, though more UTF-16 units: still too short.
    ['😀'.repeat(60), []],
  ])('for an answer of %j', (content, tooltips) => {
    render(<DocumentButtons content={content} t={lookup('es')} onDownload={async () => {}} />);
    expect(screen.queryAllByRole('button').map((b) => b.title)).toEqual(tooltips);
  });

  it('asks for the chosen format and waits before allowing another', async () => {
    let finish = () => {};
    const onDownload = vi.fn(() => new Promise<void>((r) => (finish = r)));
    render(<DocumentButtons content={'a'.repeat(80)} t={lookup('en')} onDownload={onDownload} />);
    fireEvent.click(screen.getByRole('button', { name: 'Download as Excel' }));
    expect(onDownload).toHaveBeenCalledWith('xlsx');
    const pdf = screen.getByRole<HTMLButtonElement>('button', { name: 'Download as PDF' });
    expect(pdf.disabled).toBe(true);
    finish();
    await waitFor(() => expect(pdf.disabled).toBe(false));
  });
});
