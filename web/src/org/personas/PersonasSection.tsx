// The user's agents in Customize: the list with chat, share and delete, and the form that
// creates one. Read afresh each time the section is built.

import { useCallback, useEffect, useRef, useState, type FormEvent } from 'react';
import { icons, type Api, type Lookup, type confirmDialog } from '../../core';
import './personas.css';

/** The API client's persona operations; pass the client itself (lists are read again when it changes). */
export type PersonasApi = Pick<
  Api,
  'listPersonas' | 'createPersona' | 'sharePersona' | 'deletePersona'
>;

export interface PersonasSectionProps {
  api: PersonasApi;
  t: Lookup;
  confirm: typeof confirmDialog;
  /** Opens an empty conversation bound to the persona in the chat view. */
  startWithPersona(id: string): void;
}

export interface Persona {
  id: string;
  name: string;
  emoji: string;
  instructions: string;
  mine: boolean;
  shared: boolean;
}

export const DEFAULT_EMOJI = '🤖';
/** How long "Agente creado." stays; failures stay until the next note. */
export const CREATED_NOTE_MS = 2500;
const EMOJI_MAX = 4;
const ERROR_MAX = 120;

// These labels are Spanish in both interface languages.
const SHARED_LABEL = '👥 Compartido';
const SHARED_TIP = 'Compartido con tu equipo — clic para hacerlo privado';
const SHARE_LABEL = 'Compartir';
const SHARE_TIP = 'Compartir con tu equipo';
const NAME_PLACEHOLDER = 'Nombre (ej. Abogado Vega)';
const NAME_LABEL = 'Nombre';
const EMOJI_LABEL = 'Emoji';

function asPersonas(list: unknown): Persona[] {
  if (!Array.isArray(list)) {
    return [];
  }
  return list
    .filter((p): p is Record<string, unknown> => !!p && typeof p === 'object')
    .map((p) => ({
      id: String(p.id ?? ''),
      name: String(p.name ?? ''),
      emoji: String(p.emoji ?? ''),
      instructions: String(p.instructions ?? ''),
      mine: p.mine === true,
      shared: p.shared === true,
    }));
}

export function PersonasSection({ api, t, confirm, startWithPersona }: PersonasSectionProps) {
  const [personas, setPersonas] = useState<Persona[]>([]);
  const [emoji, setEmoji] = useState(DEFAULT_EMOJI);
  const [name, setName] = useState('');
  const [instructions, setInstructions] = useState('');
  const [busy, setBusy] = useState(false);
  const [note, setNote] = useState<string | null>(null);
  const noteTimer = useRef<number | undefined>(undefined);
  const alive = useRef(true);
  const readSeq = useRef(0);

  const read = useCallback(async () => {
    const seq = ++readSeq.current;
    try {
      const next = asPersonas(await api.listPersonas());
      if (alive.current && seq === readSeq.current) {
        setPersonas(next);
      }
    } catch {
      // A failed read keeps the list as it was.
    }
  }, [api]);

  useEffect(() => {
    alive.current = true;
    void read();
    const flag = alive;
    const timer = noteTimer;
    return () => {
      flag.current = false;
      window.clearTimeout(timer.current);
    };
  }, [read]);

  const showNote = (text: string, ms?: number) => {
    window.clearTimeout(noteTimer.current);
    setNote(text);
    if (ms !== undefined) {
      noteTimer.current = window.setTimeout(() => setNote(null), ms);
    }
  };

  const ready = name.trim() !== '' && instructions.trim() !== '' && !busy;

  const create = async (e: FormEvent) => {
    e.preventDefault();
    if (!ready) {
      return;
    }
    setBusy(true);
    try {
      await api.createPersona(name.trim(), emoji.trim() || DEFAULT_EMOJI, instructions.trim());
      if (!alive.current) {
        return;
      }
      setName('');
      setInstructions('');
      showNote(t('personas.created'), CREATED_NOTE_MS);
      void read();
    } catch (err) {
      if (alive.current) {
        showNote(String(err).slice(0, ERROR_MAX));
      }
    } finally {
      if (alive.current) {
        setBusy(false);
      }
    }
  };

  const toggleShare = async (p: Persona) => {
    try {
      await api.sharePersona(p.id, !p.shared);
    } catch {
      // The read below shows the state the server kept.
    }
    await read();
  };

  const remove = async (p: Persona) => {
    if (!(await confirm(t('personas.deleteConfirm', { name: p.name }), true))) {
      return;
    }
    try {
      await api.deletePersona(p.id);
    } catch {
      // The read below shows the persona again if it is still there.
    }
    await read();
  };

  return (
    <div className="personas">
      <p className="muted small">{t('personas.description')}</p>
      {personas.length > 0 && (
        <ul className="persona-list">
          {personas.map((p) => (
            <li key={p.id} className="persona-row">
              <span className="persona-emoji" aria-hidden="true">
                {p.emoji}
              </span>
              <span className="persona-name" title={p.instructions}>
                {p.name}
                {!p.mine && (
                  <>
                    {' · '}
                    <em>{t('personas.team')}</em>
                  </>
                )}
              </span>
              <span className="persona-actions">
                <button
                  type="button"
                  className="btn-ghost small"
                  onClick={() => startWithPersona(p.id)}
                >
                  {t('personas.chat')}
                </button>
                {p.mine && (
                  <>
                    <button
                      type="button"
                      className={p.shared ? 'chip on small' : 'chip small'}
                      aria-pressed={p.shared}
                      title={p.shared ? SHARED_TIP : SHARE_TIP}
                      onClick={() => void toggleShare(p)}
                    >
                      {p.shared ? SHARED_LABEL : SHARE_LABEL}
                    </button>
                    <button
                      type="button"
                      className="persona-delete"
                      aria-label={t('common.delete')}
                      title={t('common.delete')}
                      onClick={() => void remove(p)}
                    >
                      <icons.IconBin size={16} />
                    </button>
                  </>
                )}
              </span>
            </li>
          ))}
        </ul>
      )}
      <form className="persona-form" onSubmit={(e) => void create(e)}>
        <div className="persona-form-row">
          <input
            className="input persona-emoji-field"
            aria-label={EMOJI_LABEL}
            maxLength={EMOJI_MAX}
            value={emoji}
            onChange={(e) => setEmoji(e.target.value)}
          />
          <input
            className="input"
            aria-label={NAME_LABEL}
            placeholder={NAME_PLACEHOLDER}
            value={name}
            onChange={(e) => setName(e.target.value)}
          />
        </div>
        <textarea
          className="input"
          rows={3}
          aria-label={t('personas.instructions')}
          placeholder={t('personas.instructions')}
          value={instructions}
          onChange={(e) => setInstructions(e.target.value)}
        />
        <div className="persona-form-foot">
          <button type="submit" className="btn" disabled={!ready} aria-busy={busy}>
            {t('common.create')}
          </button>
          <span className="persona-note small" role="status">
            {note}
          </span>
        </div>
      </form>
    </div>
  );
}
