import { act, cleanup, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { useState } from 'react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { lookup, type Project } from '../../core';
import { ProjectsView, withProjectFirst, type ProjectsApi, type ProjectsViewProps } from './index';

afterEach(cleanup);

/** A server held in memory, with every call recorded. */
function fakeServer(
  initial: Project[],
  files: Record<string, { id: string; name: string }[]> = {},
) {
  const db = { projects: [...initial], files: { ...files }, next: 1 };
  const api = {
    listProjects: vi.fn(async () => db.projects.map((p) => ({ ...p }))),
    createProject: vi.fn(async (name: string) => {
      const p = { id: 'new' + db.next++, name };
      db.projects.push(p);
      return p;
    }),
    updateProject: vi.fn(async (id: string, instructions: string) => {
      db.projects = db.projects.map((p) => (p.id === id ? { ...p, instructions } : p));
      return {};
    }),
    deleteProject: vi.fn(async (id: string) => {
      db.projects = db.projects.filter((p) => p.id !== id);
    }),
    listProjectFiles: vi.fn(async (id: string) => [...(db.files[id] ?? [])]),
    uploadProjectFile: vi.fn(async (id: string, file: File | Blob) => {
      const name = (file as File).name;
      db.files[id] = [...(db.files[id] ?? []), { id: 'f' + db.next++, name }];
      return {};
    }),
    deleteProjectFile: vi.fn(async (id: string, fid: string) => {
      db.files[id] = (db.files[id] ?? []).filter((f) => f.id !== fid);
    }),
  };
  return { db, api };
}

/** The view with the list and the current project held the way the frame holds them. */
function mount(
  api: ProjectsApi & { listProjects(): Promise<Project[]> },
  first: Project[],
  over: Partial<ProjectsViewProps> & { current?: string | null } = {},
) {
  const seen = { projectId: over.current ?? null, views: [] as string[] };
  function Harness() {
    const [projects, setProjects] = useState(first);
    const [projectId, setProjectId] = useState<string | null>(over.current ?? null);
    seen.projectId = projectId;
    return (
      <ProjectsView
        api={api}
        t={lookup('es')}
        projects={projects}
        projectId={projectId}
        setProjectId={setProjectId}
        addProject={(p) => setProjects((list) => withProjectFirst(list, p))}
        reloadProjects={async () => setProjects(await api.listProjects())}
        showChat={() => seen.views.push('chat')}
        prompt={async () => null}
        confirm={async () => true}
        {...over}
      />
    );
  }
  render(<Harness />);
  return seen;
}

const cardNames = () =>
  screen
    .getAllByRole('listitem')
    .filter((li) => li.classList.contains('project-card'))
    .map((li) => li.querySelector('.project-name')!.textContent);

const card = (name: string) =>
  screen
    .getAllByRole('listitem')
    .find((li) => li.querySelector('.project-name')?.textContent === name)!;

describe('ProjectsView', () => {
  it('puts a created project first, makes it current and shows its chats without a re-read', async () => {
    const { api } = fakeServer([{ id: 'a', name: 'Alfa' }]);
    const prompt = vi.fn(async () => '  Beta  ');
    const seen = mount(api, [{ id: 'a', name: 'Alfa' }], { prompt });
    fireEvent.click(screen.getByRole('button', { name: '＋ Nuevo proyecto' }));
    await waitFor(() => expect(cardNames()).toEqual(['Todos los chats', 'Beta', 'Alfa']));
    expect(prompt).toHaveBeenCalledWith('Nombre del proyecto', '', 'Acme');
    expect(api.createProject).toHaveBeenCalledWith('Beta');
    expect(api.listProjects).not.toHaveBeenCalled();
    expect(seen.projectId).toBe('new1');
    expect(seen.views).toEqual(['chat']);
    expect(
      within(card('Beta')).getByRole('button', { name: 'Beta' }).getAttribute('aria-current'),
    ).toBe('true');
  });

  it.each([
    ['cancelled', null],
    ['blank', '   '],
  ])('creates nothing when the name is %s', async (_, answer) => {
    const { api } = fakeServer([]);
    const prompt = vi.fn(async () => answer);
    const seen = mount(api, [], { prompt });
    fireEvent.click(screen.getByRole('button', { name: '＋ Nuevo proyecto' }));
    await waitFor(() => expect(prompt).toHaveBeenCalled());
    await act(async () => {});
    expect(api.createProject).not.toHaveBeenCalled();
    expect(seen.views).toEqual([]);
    expect(
      screen.getByText('Crea un proyecto para agrupar chats por tema o cliente.'),
    ).toBeTruthy();
  });

  it('deleting the current project falls back to all chats; deleting another keeps it', async () => {
    const list = [
      { id: 'a', name: 'Alfa' },
      { id: 'b', name: 'Beta' },
    ];
    const { api } = fakeServer(list);
    const confirm = vi.fn(async () => true);
    const seen = mount(api, list, { current: 'a', confirm });

    fireEvent.click(within(card('Beta')).getByRole('button', { name: 'Borrar' }));
    await waitFor(() => expect(cardNames()).toEqual(['Todos los chats', 'Alfa']));
    expect(confirm).toHaveBeenLastCalledWith(
      '¿Borrar el proyecto «Beta»? Los chats se conservarán.',
      true,
    );
    expect(seen.projectId).toBe('a');

    fireEvent.click(within(card('Alfa')).getByRole('button', { name: 'Borrar' }));
    await waitFor(() => expect(cardNames()).toEqual(['Todos los chats']));
    expect(seen.projectId).toBeNull();
    expect(
      screen.getByRole('button', { name: /Todos los chats/ }).getAttribute('aria-current'),
    ).toBe('true');
    expect(api.deleteProject.mock.calls).toEqual([['b'], ['a']]);
  });

  it('keeps the project when the deletion is not confirmed', async () => {
    const list = [{ id: 'a', name: 'Alfa' }];
    const { api } = fakeServer(list);
    const seen = mount(api, list, { current: 'a', confirm: async () => false });
    fireEvent.click(within(card('Alfa')).getByRole('button', { name: 'Borrar' }));
    await act(async () => {});
    expect(api.deleteProject).not.toHaveBeenCalled();
    expect(seen.projectId).toBe('a');
  });

  it('edits instructions: cut on the card, whole in the dialog, a blank answer keeps them', async () => {
    const long =
      'Responde siempre en tono formal y cita la cláusula del contrato que aplica. ' +
      'ñ'.repeat(40);
    const list = [{ id: 'a', name: 'Alfa', instructions: long }];
    const { api } = fakeServer(list);
    const answers = ['   ', '  Sé breve.  '];
    const prompt = vi.fn(async () => answers.shift() ?? null);
    mount(api, list, { prompt });
    expect(card('Alfa').querySelector('.project-instructions')!.textContent).toBe(
      Array.from(long).slice(0, 80).join(''),
    );

    const edit = () =>
      fireEvent.click(within(card('Alfa')).getByRole('button', { name: 'Instrucciones' }));
    edit();
    await waitFor(() => expect(prompt).toHaveBeenCalledTimes(1));
    expect(prompt).toHaveBeenLastCalledWith('Instrucciones del proyecto', long);
    await act(async () => {});
    expect(api.updateProject).not.toHaveBeenCalled();

    edit();
    await waitFor(() =>
      expect(card('Alfa').querySelector('.project-instructions')!.textContent).toBe('Sé breve.'),
    );
    expect(api.updateProject).toHaveBeenCalledWith('a', 'Sé breve.');
  });

  it('opens a project or all chats from the card, but not from its buttons', async () => {
    const list = [{ id: 'a', name: 'Alfa' }];
    const { api } = fakeServer(list, { a: [{ id: 'f1', name: 'contrato.pdf' }] });
    const seen = mount(api, list);
    await screen.findByText('contrato.pdf');
    fireEvent.click(screen.getByText('contrato.pdf'));
    fireEvent.click(within(card('Alfa')).getByRole('button', { name: '＋ Archivo' }));
    expect(seen.views).toEqual([]);
    fireEvent.click(within(card('Alfa')).getByRole('button', { name: 'Alfa' }));
    expect(seen).toMatchObject({ projectId: 'a', views: ['chat'] });
    fireEvent.click(screen.getByRole('button', { name: /Todos los chats/ }));
    expect(seen).toMatchObject({ projectId: null, views: ['chat', 'chat'] });
  });

  it('uploads the same file twice in a row and removes files without asking', async () => {
    const list = [{ id: 'a', name: 'Alfa' }];
    const { api } = fakeServer(list);
    const confirm = vi.fn(async () => true);
    mount(api, list, { confirm });
    const input = card('Alfa').querySelector<HTMLInputElement>('input[type=file]')!;
    expect(input.accept).toBe('.pdf,.docx,.xlsx,.txt,.md,.csv,.json,.log');
    const file = new File(['hola'], 'notas.txt', { type: 'text/plain' });
    for (let i = 1; i <= 2; i++) {
      fireEvent.change(input, { target: { files: [file] } });
      expect(input.value).toBe('');
      await waitFor(() => expect(within(card('Alfa')).queryAllByText('notas.txt')).toHaveLength(i));
    }
    expect(api.uploadProjectFile.mock.calls).toEqual([
      ['a', file],
      ['a', file],
    ]);

    const [first] = within(card('Alfa')).getAllByRole('button', { name: 'Quitar' });
    fireEvent.click(first);
    await waitFor(() => expect(within(card('Alfa')).queryAllByText('notas.txt')).toHaveLength(1));
    expect(confirm).not.toHaveBeenCalled();
  });

  it('stays silent when an upload or a file list read fails', async () => {
    const list = [{ id: 'a', name: 'Alfa' }];
    const { api } = fakeServer(list);
    api.listProjectFiles.mockRejectedValueOnce(new Error('caído'));
    api.uploadProjectFile.mockRejectedValueOnce(new Error('El archivo supera 25 MB.'));
    mount(api, list);
    await waitFor(() => expect(api.listProjectFiles).toHaveBeenCalledTimes(1));
    const input = card('Alfa').querySelector<HTMLInputElement>('input[type=file]')!;
    fireEvent.change(input, { target: { files: [new File(['x'], 'grande.pdf')] } });
    await waitFor(() => expect(api.listProjectFiles).toHaveBeenCalledTimes(2));
    expect(screen.queryByText(/Error|25 MB|caído|grande\.pdf/)).toBeNull();
  });
});
