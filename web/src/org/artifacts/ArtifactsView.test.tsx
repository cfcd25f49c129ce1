import { act, cleanup, fireEvent, render, screen, within } from '@testing-library/react';
import { useState } from 'react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { lookup } from '../../core';
import { ArtifactsView, openSandboxed, type ArtifactsViewProps } from './ArtifactsView';
import {
  addFromMessage,
  applyEdit,
  emptyArtifacts,
  restoreVersion,
  select,
  type ArtifactsState,
} from './store';

afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
});

const start = addFromMessage(emptyArtifacts, 'm', [
  { title: 'Calculadora de propinas para el restaurante', code: '<p>v1</p>', lang: 'html' },
  { title: 'Ventas', code: '<svg/>', lang: 'chart' },
]);

/** The view over real list changes, as the app will hold it. */
function Harness(props: Partial<ArtifactsViewProps> & { initial?: ArtifactsState }) {
  const [state, setState] = useState(props.initial ?? start);
  return (
    <ArtifactsView
      state={state}
      t={lookup('es')}
      onSelect={(id) => setState((s) => select(s, id))}
      onApply={(id, code) => setState((s) => applyEdit(s, id, code))}
      onRestore={(id, k) => setState((s) => restoreVersion(s, id, k))}
      publish={async () => ({ url: '/a/abc' })}
      origin="http://localhost:8000"
      notify={() => {}}
      {...props}
    />
  );
}

const frame = () => document.querySelector('iframe')!;

/** What the frame's page receives once it says it is ready. */
function shown(f = frame()): string | undefined {
  const target = f.contentWindow!;
  const post = vi.spyOn(target, 'postMessage').mockImplementation(() => {});
  window.dispatchEvent(
    new MessageEvent('message', { source: target, data: { type: 'ruvo-preview-ready' } }),
  );
  const sent = post.mock.calls.at(-1)?.[0] as { type: string; code: string } | undefined;
  post.mockRestore();
  return sent?.type === 'ruvo-preview' ? sent.code : undefined;
}

describe('ArtifactsView', () => {
  it('explains itself when empty and asks for a choice without a selection', () => {
    render(<Harness initial={emptyArtifacts} />);
    expect(screen.getByText(/Las webs, aplicaciones y gráficos/)).toBeTruthy();
    cleanup();
    render(<Harness initial={{ ...start, selected: null }} />);
    expect(screen.getByText('Elige un artefacto.')).toBeTruthy();
    const rows = within(screen.getByRole('list')).getAllByRole('button');
    expect(rows.map((r) => r.textContent)).toEqual([
      '◇Calculadora de propinas para el restaurantehtml',
      '◇Ventaschart',
    ]);
    fireEvent.click(rows[1]);
    expect(shown()).toBe('<svg/>');
    expect(rows[1].getAttribute('aria-current')).toBe('true');
  });

  it('previews in a frame that may run scripts and nothing else', () => {
    render(<Harness />);
    const f = frame();
    expect(f.getAttribute('sandbox')).toBe('allow-scripts');
    expect(f.getAttribute('title')).toBe('Calculadora de propinas para el restaurante');
    expect(f.getAttribute('src')).toBe('http://localhost:8000/preview');
    expect(f.getAttribute('srcdoc')).toBeNull();
    expect(shown(f)).toBe('<p>v1</p>');
    // Only the frame's own page is answered.
    const other = vi.spyOn(f.contentWindow!, 'postMessage');
    window.dispatchEvent(
      new MessageEvent('message', { source: window, data: { type: 'ruvo-preview-ready' } }),
    );
    expect(other).not.toHaveBeenCalled();
    f.dispatchEvent(new Event('load'));
    expect(other).toHaveBeenCalledWith({ type: 'ruvo-preview', code: '<p>v1</p>' }, '*');
  });

  it('after two applies and a restore offers v4 and three restorable versions', () => {
    render(<Harness />);
    for (const code of ['<p>v2</p>', '<p>v3</p>']) {
      fireEvent.click(screen.getByRole('button', { name: '✎ Editar' }));
      const area = screen.getByRole('textbox') as HTMLTextAreaElement;
      expect(area.getAttribute('spellcheck')).toBe('false');
      fireEvent.change(area, { target: { value: code } });
      fireEvent.click(screen.getByRole('button', { name: 'Aplicar y renderizar' }));
      expect(shown()).toBe(code);
    }
    const chooser = screen.getByRole('combobox') as HTMLSelectElement;
    fireEvent.change(chooser, { target: { value: '1' } });
    expect(shown()).toBe('<p>v1</p>');
    const options = [...(screen.getByRole('combobox') as HTMLSelectElement).options];
    expect(options.map((o) => o.text)).toEqual([
      'v4 (actual)',
      'Restaurar v1',
      'Restaurar v2',
      'Restaurar v3',
    ]);
    expect((screen.getByRole('combobox') as HTMLSelectElement).selectedIndex).toBe(0);
  });

  it('cancels an edit without touching the code, and the editor opens on the current code', () => {
    render(<Harness />);
    expect(screen.queryByRole('combobox')).toBeNull();
    fireEvent.click(screen.getByRole('button', { name: '✎ Editar' }));
    expect((screen.getByRole('textbox') as HTMLTextAreaElement).value).toBe('<p>v1</p>');
    fireEvent.change(screen.getByRole('textbox'), { target: { value: 'x' } });
    fireEvent.click(screen.getByRole('button', { name: 'Cancelar' }));
    expect(shown()).toBe('<p>v1</p>');
    expect(screen.queryByRole('combobox')).toBeNull();
  });

  it.each([
    [
      'copies the link',
      async () => ({ url: '/a/abc' }),
      true,
      ['Enlace del artefacto copiado.', 2000],
    ],
    [
      'ignores a refused clipboard',
      async () => ({ url: '/a/abc' }),
      false,
      ['Enlace del artefacto copiado.', 2000],
    ],
    [
      'reports a failed publication',
      async () => Promise.reject(new Error('401')),
      true,
      ['No se pudo publicar.', 3500],
    ],
  ])('share %s', async (_, publish, clipboardWorks, want) => {
    const writeText = vi.fn(async () => {
      if (!clipboardWorks) throw new DOMException('denied', 'NotAllowedError');
    });
    Object.defineProperty(navigator, 'clipboard', { value: { writeText }, configurable: true });
    const notify = vi.fn();
    const spy = vi.fn(publish);
    render(<Harness publish={spy} notify={notify} />);
    await act(async () => {
      fireEvent.click(screen.getByRole('button', { name: '↗ Compartir' }));
    });
    expect(spy).toHaveBeenCalledWith('Calculadora de propinas para el restaurante', '<p>v1</p>');
    expect(notify).toHaveBeenCalledWith(...want);
    if (want[1] === 2000) {
      expect(writeText).toHaveBeenCalledWith('http://localhost:8000/a/abc');
    }
  });

  it('downloads the code named by the first 30 characters of the title', async () => {
    const click = vi.spyOn(HTMLAnchorElement.prototype, 'click').mockImplementation(() => {});
    const blobs: Blob[] = [];
    vi.spyOn(URL, 'createObjectURL').mockImplementation((b) => {
      blobs.push(b as Blob);
      return 'blob:x';
    });
    vi.spyOn(URL, 'revokeObjectURL').mockImplementation(() => {});
    render(<Harness />);
    fireEvent.click(screen.getByRole('button', { name: 'Descargar HTML' }));
    const a = click.mock.contexts[0] as HTMLAnchorElement;
    expect(a.download).toBe('Calculadora de propinas para e.html');
    const text = await new Promise((resolve) => {
      const reader = new FileReader();
      reader.onload = () => resolve(reader.result);
      reader.readAsText(blobs[0]);
    });
    expect(text).toBe('<p>v1</p>');
    expect(blobs[0].type).toBe('text/html');
  });
});

describe('openSandboxed', () => {
  it('puts the code only inside a sandboxed frame filling the new window', () => {
    const doc = document.implementation.createHTMLDocument('');
    const win = Object.assign(new EventTarget(), {
      document: doc,
      opener: window,
    }) as unknown as Window;
    const code = '<script>localStorage.getItem("ruvo_token")</script>';
    openSandboxed({ title: 'Mi web', code }, () => win);
    expect(doc.body.children).toHaveLength(1);
    const f = doc.body.firstElementChild as HTMLIFrameElement;
    expect([f.tagName, f.getAttribute('sandbox'), f.src, f.title]).toEqual([
      'IFRAME',
      'allow-scripts',
      'http://localhost:8000/preview',
      'Mi web',
    ]);
    expect(doc.documentElement.outerHTML).not.toContain('ruvo_token');
    expect(doc.head.querySelectorAll('script')).toHaveLength(0);
    expect(doc.title).toBe('Mi web');
    expect(win.opener).toBeNull();
  });

  it('does nothing when the window is refused', () => {
    expect(() => openSandboxed({ title: 't', code: 'c' }, () => null)).not.toThrow();
  });
});
