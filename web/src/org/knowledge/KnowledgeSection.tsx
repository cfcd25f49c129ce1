// The private knowledge base in Customize: the documents in it, each removable, and one
// document at a time going up, with the frame's notice saying how it went. The notice stays
// until something replaces it.

import { useCallback, useRef, useState } from 'react';
import { useServerList, type Api, type Lookup } from '../../core';
import './knowledge.css';

/** The API client's knowledge upload (the client itself, or a fake of its shape). */
export type KnowledgeApi = Pick<Api, 'uploadDocument' | 'listKnowledge' | 'deleteKnowledge'>;

export interface KnowledgeSectionProps {
  api: KnowledgeApi;
  t: Lookup;
  /** The frame's notice line. */
  notify(text: string | null): void;
}

/** What the picker offers; the server checks the content itself. */
export const KNOWLEDGE_FILE_TYPES = '.pdf,.docx,.xlsx,.txt,.md,.csv';
const ERROR_MAX = 120;

/** The notice for a finished upload: the fragment count, or the server's sentence. */
export function uploadNotice(
  t: Lookup,
  name: string,
  outcome: { ok: true; reply: unknown } | { ok: false; error: unknown },
): string {
  if (!outcome.ok) {
    return String(outcome.error).slice(0, ERROR_MAX);
  }
  const r = outcome.reply as { chunks_added?: unknown } | null;
  const count = Number(r?.chunks_added ?? 0);
  return t('uploads.done', { name, count: Number.isFinite(count) ? count : 0 });
}

interface KnowledgeDocument {
  id: string;
  name: string;
  fragments: number;
}

function asDocuments(list: unknown): KnowledgeDocument[] {
  if (!Array.isArray(list)) {
    return [];
  }
  return list
    .filter((d): d is Record<string, unknown> => !!d && typeof d === 'object')
    .map((d) => ({
      id: String(d.id ?? ''),
      name: String(d.name ?? ''),
      fragments: Number(d.fragments ?? 0) || 0,
    }));
}

export function KnowledgeSection({ api, t, notify }: KnowledgeSectionProps) {
  const picker = useRef<HTMLInputElement>(null);
  const [busy, setBusy] = useState(false);
  // The client's methods are stable, so the list is read once on mount.
  const listKnowledge = useCallback(() => api.listKnowledge(), [api]);
  const [documents, read] = useServerList(listKnowledge, asDocuments);

  const remove = async (doc: KnowledgeDocument) => {
    try {
      await api.deleteKnowledge(doc.id);
    } catch (error) {
      notify(String(error).slice(0, ERROR_MAX));
    }
    await read();
  };

  const upload = async (file: File) => {
    setBusy(true);
    notify(t('uploads.uploading', { name: file.name }));
    let text: string;
    try {
      const reply = await api.uploadDocument(file);
      text = uploadNotice(t, file.name, { ok: true, reply });
    } catch (error) {
      text = uploadNotice(t, file.name, { ok: false, error });
    }
    notify(text);
    setBusy(false);
    await read();
  };

  return (
    <div className="knowledge">
      <h4>{t('sec.knowledge')}</h4>
      <p className="muted small">{t('knowledge.description')}</p>
      {documents.length === 0 ? (
        <p className="muted small">{t('knowledge.empty')}</p>
      ) : (
        <ul className="row-list">
          {documents.map((d) => (
            <li key={d.id} className="row-item knowledge-item">
              <span className="row-text">{d.name}</span>
              <span className="muted small">
                {t('knowledge.fragments', { count: d.fragments })}
              </span>
              <button
                type="button"
                className="row-remove"
                aria-label={t('knowledge.remove', { name: d.name })}
                title={t('knowledge.remove', { name: d.name })}
                onClick={() => void remove(d)}
              >
                ×
              </button>
            </li>
          ))}
        </ul>
      )}
      <button
        type="button"
        className="btn-ghost"
        disabled={busy}
        aria-busy={busy}
        onClick={() => picker.current?.click()}
      >
        {t('knowledge.upload')}
      </button>
      <input
        ref={picker}
        type="file"
        hidden
        tabIndex={-1}
        accept={KNOWLEDGE_FILE_TYPES}
        aria-label={t('knowledge.upload')}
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
  );
}
