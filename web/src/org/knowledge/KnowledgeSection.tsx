// The private knowledge base in Customize: one document at a time goes up, and the frame's
// notice says how it went. The notice stays until something replaces it.

import { useRef, useState } from 'react';
import type { Api, Lookup } from '../../core';
import './knowledge.css';

/** The API client's knowledge upload (the client itself, or a fake of its shape). */
export type KnowledgeApi = Pick<Api, 'uploadDocument'>;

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

export function KnowledgeSection({ api, t, notify }: KnowledgeSectionProps) {
  const picker = useRef<HTMLInputElement>(null);
  const [busy, setBusy] = useState(false);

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
  };

  return (
    <div className="knowledge">
      <h4>{t('sec.knowledge')}</h4>
      <p className="muted small">{t('knowledge.description')}</p>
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
