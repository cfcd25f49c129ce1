// The projects view: the "all chats" card, one card per project with its files, and the
// actions on them. Everything it changes outside itself goes through its props, so the frame
// decides where the list and the current project live.

import { useCallback, useId, useRef, useState } from 'react';
import {
  icons,
  useServerList,
  type Api,
  type Lookup,
  type Project,
  type confirmDialog,
  type promptDialog,
} from '../../core';
import './projects.css';

/** The API client's project operations; pass the client itself (lists are read again when it changes). */
export type ProjectsApi = Pick<
  Api,
  | 'createProject'
  | 'updateProject'
  | 'deleteProject'
  | 'listProjectFiles'
  | 'uploadProjectFile'
  | 'deleteProjectFile'
>;

export interface ProjectsViewProps {
  api: ProjectsApi;
  t: Lookup;
  projects: Project[];
  projectId: string | null;
  setProjectId(id: string | null): void;
  /** Puts a just-created project first in the frame's list, without reading the list again. */
  addProject(project: Project): void;
  reloadProjects(): Promise<void>;
  /** Opening a project shows its chats. */
  showChat(): void;
  prompt: typeof promptDialog;
  confirm: typeof confirmDialog;
}

/** What the picker offers; the server decides what it really accepts. */
export const PROJECT_FILE_TYPES = '.pdf,.docx,.xlsx,.txt,.md,.csv,.json,.log';

const INSTRUCTIONS_PREVIEW = 80;

interface ProjectFile {
  id: string;
  name: string;
}

function asFiles(list: unknown): ProjectFile[] {
  if (!Array.isArray(list)) {
    return [];
  }
  return list
    .filter((f): f is Record<string, unknown> => !!f && typeof f === 'object')
    .map((f) => ({ id: String(f.id ?? ''), name: String(f.name ?? '') }));
}

/** The list with `project` first and no other copy of it. */
export function withProjectFirst(list: Project[], project: Project): Project[] {
  return [project, ...list.filter((p) => p.id !== project.id)];
}

/** The first characters of the instructions, by character rather than UTF-16 unit. */
function preview(text: string): string {
  return Array.from(text).slice(0, INSTRUCTIONS_PREVIEW).join('');
}

export function ProjectsView(props: ProjectsViewProps) {
  const { t, projects, projectId } = props;

  const open = (id: string | null) => {
    props.setProjectId(id);
    props.showChat();
  };

  const create = async () => {
    const name = await props.prompt(t('projects.namePrompt'), '', 'Acme');
    if (!name?.trim()) {
      return;
    }
    try {
      const project = await props.api.createProject(name.trim());
      props.addProject(project);
      open(project.id);
    } catch {
      // Nothing was created; the list stays as it was.
    }
  };

  return (
    <div className="projects">
      <div className="projects-head">
        <h2>{t('projects.title')}</h2>
        <button type="button" className="btn" onClick={() => void create()}>
          {'＋ ' + t('projects.new')}
        </button>
      </div>
      <ul className="projects-grid">
        <li className={projectId === null ? 'project-card on' : 'project-card'}>
          <button
            type="button"
            className="project-open"
            aria-current={projectId === null ? 'true' : undefined}
            onClick={() => open(null)}
          >
            <icons.IconFolder />
            <span className="project-name">{t('projects.allChats')}</span>
          </button>
        </li>
        {projects.map((p) => (
          <ProjectCard key={p.id} {...props} project={p} current={p.id === projectId} open={open} />
        ))}
      </ul>
      {projects.length === 0 && <p className="muted projects-empty">{t('projects.empty')}</p>}
    </div>
  );
}

function ProjectCard(
  props: ProjectsViewProps & { project: Project; current: boolean; open(id: string): void },
) {
  const { t, project: p, api } = props;
  // Read again after each upload and removal; only the latest read lands.
  const listFiles = useCallback(() => api.listProjectFiles(p.id), [api, p.id]);
  const [files, readFiles] = useServerList(listFiles, asFiles);
  const [uploading, setUploading] = useState<string | null>(null);
  const picker = useRef<HTMLInputElement>(null);
  const describedBy = useId();

  const upload = async (file: File) => {
    setUploading(file.name);
    try {
      await api.uploadProjectFile(p.id, file);
    } catch {
      // A refused file simply does not appear in the list read below.
    }
    setUploading(null);
    await readFiles();
  };

  const removeFile = async (fid: string) => {
    try {
      await api.deleteProjectFile(p.id, fid);
    } catch {
      // The read below shows whether it went.
    }
    await readFiles();
  };

  const editInstructions = async () => {
    const text = await props.prompt(t('projects.instructionsPrompt'), p.instructions ?? '');
    if (!text?.trim()) {
      return;
    }
    try {
      await api.updateProject(p.id, text.trim());
      await props.reloadProjects();
    } catch {
      // The card keeps the old instructions.
    }
  };

  const remove = async () => {
    const yes = await props.confirm(t('projects.deleteConfirm', { name: p.name }), true);
    if (!yes) {
      return;
    }
    try {
      await api.deleteProject(p.id);
    } catch {
      // The re-read below shows the project again if it is still there.
    }
    if (props.projectId === p.id) {
      props.setProjectId(null);
    }
    try {
      await props.reloadProjects();
    } catch {
      // The list stays as it was.
    }
  };

  return (
    <li className={props.current ? 'project-card on' : 'project-card'}>
      <button
        type="button"
        className="project-open"
        aria-current={props.current ? 'true' : undefined}
        // Named by the project alone; its instructions are read as the description.
        aria-label={p.name}
        aria-describedby={p.instructions ? describedBy : undefined}
        onClick={() => props.open(p.id)}
      >
        <icons.IconFolder />
        <span className="project-name">{p.name}</span>
        {p.instructions ? (
          <span id={describedBy} className="project-instructions muted small">
            {preview(p.instructions)}
          </span>
        ) : null}
      </button>
      {(files.length > 0 || uploading) && (
        <ul className="project-files">
          {files.map((f) => (
            <li key={f.id} className="project-file">
              <icons.IconFile size={16} />
              <span className="project-file-name" title={f.name}>
                {f.name}
              </span>
              <button
                type="button"
                className="row-remove project-file-remove"
                aria-label={t('common.remove')}
                title={t('common.remove')}
                onClick={() => void removeFile(f.id)}
              >
                ×
              </button>
            </li>
          ))}
          {uploading && (
            <li className="project-file muted" role="status">
              {t('uploads.uploading', { name: uploading })}
            </li>
          )}
        </ul>
      )}
      <div className="project-actions">
        <button type="button" className="btn-ghost small" onClick={() => picker.current?.click()}>
          {'＋ ' + t('projects.file')}
        </button>
        <button type="button" className="btn-ghost small" onClick={() => void editInstructions()}>
          {t('projects.instructions')}
        </button>
        <button type="button" className="btn-ghost small danger" onClick={() => void remove()}>
          {t('common.delete')}
        </button>
        <input
          ref={picker}
          type="file"
          hidden
          tabIndex={-1}
          accept={PROJECT_FILE_TYPES}
          aria-label={t('projects.file') + ': ' + p.name}
          onChange={(e) => {
            const file = e.target.files?.[0];
            // Emptied so that choosing the same file again fires another change.
            e.target.value = '';
            if (file) {
              void upload(file);
            }
          }}
        />
      </div>
    </li>
  );
}
