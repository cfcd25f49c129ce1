// What ruvo remembers about the user: the list, forgetting an item, and importing a pasted
// list from another assistant. Read afresh each time the section is built.

import { useCallback, useEffect, useId, useRef, useState } from 'react';
import { useServerList, type Api, type Lookup } from '../../core';
import { cleanImport } from './clean';
import './memory.css';

/** The API client's memory operations; pass the client itself (lists are read again when it changes). */
export type MemoryApi = Pick<Api, 'listMemory' | 'addMemory' | 'deleteMemory'>;

export interface MemorySectionProps {
  api: MemoryApi;
  t: Lookup;
}

interface MemoryItem {
  id: string;
  content: string;
}

// Spanish in both languages, like the other fixed texts of this editor.
const IMPORT_PLACEHOLDER =
  'Pega aquí lo que otra IA recuerda de ti, una cosa por línea. Por ejemplo:\n' +
  '- Me llamo Lucía y trabajo como arquitecta\n' +
  '- Prefiero respuestas breves y con ejemplos';

function asItems(list: unknown): MemoryItem[] {
  if (!Array.isArray(list)) {
    return [];
  }
  return list
    .filter((m): m is Record<string, unknown> => !!m && typeof m === 'object')
    .map((m) => ({ id: String(m.id ?? ''), content: String(m.content ?? '') }));
}

export function MemorySection({ api, t }: MemorySectionProps) {
  const listMemory = useCallback(() => api.listMemory(), [api]);
  const [items, read] = useServerList(listMemory, asItems);
  const [editing, setEditing] = useState(false);
  const [text, setText] = useState('');
  const [importing, setImporting] = useState(false);
  const areaId = useId();
  const area = useRef<HTMLTextAreaElement>(null);

  // Keyboard users land in the editor when it opens and back on its button when it closes.
  const importButton = useRef<HTMLButtonElement>(null);
  const wasEditing = useRef(false);
  useEffect(() => {
    if (editing) {
      area.current?.focus();
    } else if (wasEditing.current) {
      importButton.current?.focus();
    }
    wasEditing.current = editing;
  }, [editing]);

  const forget = async (id: string) => {
    try {
      await api.deleteMemory(id);
    } catch {
      // The read below shows whether it went.
    }
    await read();
  };

  const runImport = async () => {
    setImporting(true);
    // One after another, so the list keeps the pasted order; a refused line is skipped.
    for (const content of cleanImport(text)) {
      try {
        await api.addMemory(content);
      } catch {
        // skipped
      }
    }
    setImporting(false);
    setText('');
    setEditing(false);
    await read();
  };

  return (
    <div className="memory">
      <h4>{t('sec.memory')}</h4>
      <p className="muted small">{t('memory.description')}</p>
      {items.length === 0 ? (
        <p className="muted small memory-empty">{t('memory.empty')}</p>
      ) : (
        <ul className="row-list memory-list">
          {items.map((m) => (
            <li key={m.id} className="row-item memory-item">
              <span className="row-text memory-content">{m.content}</span>
              <button
                type="button"
                className="row-remove memory-forget"
                aria-label={t('memory.forget')}
                title={t('memory.forget')}
                onClick={() => void forget(m.id)}
              >
                ×
              </button>
            </li>
          ))}
        </ul>
      )}
      {editing ? (
        <div className="memory-import">
          <label htmlFor={areaId} className="small">
            {t('memory.import')}
          </label>
          <textarea
            id={areaId}
            ref={area}
            className="input"
            rows={4}
            placeholder={IMPORT_PLACEHOLDER}
            value={text}
            disabled={importing}
            onChange={(e) => setText(e.target.value)}
            onKeyDown={(e) => {
              if (e.key === 'Escape' && !importing) {
                e.preventDefault();
                setEditing(false);
              }
            }}
          />
          <div className="choice-row">
            <button
              type="button"
              className="btn-ghost"
              disabled={importing}
              onClick={() => setEditing(false)}
            >
              {t('common.cancel')}
            </button>
            <button
              type="button"
              className="btn"
              disabled={importing}
              aria-busy={importing}
              onClick={() => void runImport()}
            >
              {t('memory.importAction')}
            </button>
          </div>
        </div>
      ) : (
        <button
          ref={importButton}
          type="button"
          className="btn-ghost"
          onClick={() => setEditing(true)}
        >
          {t('memory.import')}
        </button>
      )}
    </div>
  );
}
