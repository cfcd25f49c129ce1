// The messages of the chat view: each message with its thinking panel, answer actions and edit
// box, then the queued messages. A chunk of its own: a new chat shows none of it, so it is
// fetched when a conversation first has messages (or earlier, when the page is idle).
import { memo, useEffect, useRef, useState } from 'react';
import { useFrameState, type Lookup, type TextKey } from '../core';
import { chat, type ChatState } from './controller';
import type { ChatExtensions } from './extensions';
import { extractSources, type Message } from './logic';
import { Markdown, StreamingMarkdown } from './Markdown';
import { Part } from '../core';

// The two rating buttons of a finished answer: the rating, its label and its symbol.
const RATINGS: ['up' | 'down', TextKey, string][] = [
  ['up', 'chat.like', '👍'],
  ['down', 'chat.dislike', '👎'],
];

function seconds(m: Message, live: boolean, now: number): number {
  if (!m.startedAt) return 0;
  const end = live ? now : (m.endedAt ?? m.startedAt);
  return Math.round((end - m.startedAt) / 1000);
}

function ThinkingPanel({ m, live }: { m: Message; live: boolean }) {
  const [now, setNow] = useState(() => Date.now());
  useEffect(() => {
    if (!live) return;
    const t = setInterval(() => setNow(Date.now()), 1000);
    return () => clearInterval(t);
  }, [live]);
  const thinking = m.thinking ?? '';
  if (!live && !thinking) return null;
  const steps = thinking
    .split('\n')
    .map((s) => s.trim())
    .filter(Boolean);
  const secs = seconds(m, live, now);
  const tokens = Math.round((m.content.length + thinking.length) / 4);
  const heading = live
    ? m.content
      ? 'Generando respuesta…'
      : 'Pensando…'
    : 'Razonó ' + secs + 's';
  const meta =
    secs +
    's · ' +
    tokens +
    ' tokens' +
    (steps.length > 0 ? ' · ' + steps.length + (steps.length === 1 ? ' paso' : ' pasos') : '');
  const list =
    steps.length > 0 ? (
      <ol className="think-steps">
        {steps.map((s, i) => (
          <li key={i}>{s}</li>
        ))}
      </ol>
    ) : (
      <div className="think-raw">{thinking}</div>
    );
  if (live) {
    return (
      <div className="thinking live" data-testid="thinking">
        <div className="think-head">
          <span className="think-title">{heading}</span>
          <span className="think-meta">{meta}</span>
        </div>
        {steps.length > 0 && list}
      </div>
    );
  }
  return (
    <details className="thinking" data-testid="thinking">
      <summary className="think-head">
        <span className="think-title">{heading}</span>
        <span className="think-meta">{meta}</span>
      </summary>
      {list}
    </details>
  );
}

function Answer({ m, streaming, ext }: { m: Message; streaming: boolean; ext: ChatExtensions }) {
  const Media = ext.mediaRenderer;
  // A stored answer whose bytes are not in this browser keeps its sentence instead.
  if (m.media && Media && !m.content) {
    return (
      <Part>
        <Media media={m.media} message={m} />
      </Part>
    );
  }
  if (!m.content) return null;
  if (streaming) {
    return (
      <div className="md">
        <StreamingMarkdown text={m.content} />
      </div>
    );
  }
  const { body, sources } = extractSources(m.content);
  return (
    <div className="md">
      <Markdown text={body} />
      {sources.length > 0 && <Sources sources={sources} />}
    </div>
  );
}

function Sources({ sources }: { sources: { title: string; url: string }[] }) {
  const { t } = useFrameState();
  return (
    <div className="sources" data-testid="sources">
      <span className="sources-label">{t('common.sources')}</span>
      {sources.map((s, i) => (
        <a
          key={i}
          className="source-chip"
          href={s.url}
          title={s.url}
          target="_blank"
          rel="noopener noreferrer"
        >
          <span className="source-n">{i + 1}</span> {Array.from(s.title).slice(0, 40).join('')}
        </a>
      ))}
    </div>
  );
}

interface RowProps {
  m: Message;
  index: number;
  last: boolean;
  busy: boolean;
  t: Lookup;
  ext: ChatExtensions;
}

const MessageRow = memo(function MessageRow({ m, index, last, busy, t, ext }: RowProps) {
  const [draft, setDraft] = useState<string | null>(null);
  if (m.role === 'user') {
    const save = () => {
      if (draft === null || !draft.trim() || busy) return;
      setDraft(null);
      void chat.edit(index, draft.trim());
    };
    return (
      <div className="msg user" data-testid="msg-user">
        <div className="who">Tú</div>
        {draft !== null ? (
          <div className="edit-box">
            <textarea
              className="input"
              aria-label="Editar"
              value={draft}
              autoFocus
              onChange={(e) => setDraft(e.target.value)}
              onKeyDown={(e) => {
                if (e.key === 'Enter' && !e.shiftKey) {
                  e.preventDefault();
                  save();
                } else if (e.key === 'Escape') {
                  setDraft(null);
                }
              }}
            />
            <div className="edit-actions">
              <button type="button" className="btn-ghost" onClick={() => setDraft(null)}>
                {t('common.cancel')}
              </button>
              <button type="button" className="btn" onClick={save}>
                {t('common.saveSend')}
              </button>
            </div>
          </div>
        ) : (
          <div className="bubble">
            {m.images?.map((src, i) => (
              <img key={i} className="msg-img" src={src} alt="adjunto" />
            ))}
            <div className="user-text">{m.content}</div>
            {!busy && (
              <button
                type="button"
                className="icon-btn msg-edit"
                title="Editar"
                aria-label="Editar"
                onClick={() => setDraft(m.content)}
              >
                ✎
              </button>
            )}
          </div>
        )}
      </div>
    );
  }
  const live = busy && last;
  const pending = m.provider === '…';
  const done = !!m.provider && !pending;
  const copy = () => navigator.clipboard?.writeText(m.content).catch(() => undefined);
  return (
    <div className="msg assistant" data-testid="msg-assistant" data-provider={m.provider ?? ''}>
      <div className="who">ruvo</div>
      <ThinkingPanel m={m} live={live} />
      <Answer m={m} streaming={pending} ext={ext} />
      {/* Features may hand over actions that load on first use: they wait here, alone. */}
      {done && (
        <Part>
          {ext.actions['after-content'].map((a) => (
            <a.C key={a.id} message={m} last={last} busy={busy} />
          ))}
        </Part>
      )}
      {done && (
        <div className="actions" data-testid="answer-actions">
          {m.provider !== 'error' && <span className="chip small-chip">ruvo</span>}
          <button type="button" className="act" title="Copiar" onClick={copy}>
            {t('copy')}
          </button>
          {last && !busy && (
            <button
              type="button"
              className="act"
              title="Regenerar"
              onClick={() => void chat.regenerate()}
            >
              {t('regen')}
            </button>
          )}
          <Part>
            {ext.actions['action-row'].map((a) => (
              <a.C key={a.id} message={m} last={last} busy={busy} />
            ))}
          </Part>
          {!m.id.startsWith('a') &&
            RATINGS.map(([rating, label, symbol]) => (
              <button
                key={rating}
                type="button"
                className={m.rating === rating ? 'act on' : 'act'}
                title={t(label)}
                aria-label={t(label)}
                aria-pressed={m.rating === rating}
                onClick={() => chat.rate(m, rating)}
              >
                {symbol}
              </button>
            ))}
        </div>
      )}
    </div>
  );
});

export interface MessagesProps {
  state: ChatState;
  busy: boolean;
  t: Lookup;
  ext: ChatExtensions;
}

export function Messages({ state, busy, t, ext }: MessagesProps) {
  const end = useRef<HTMLDivElement>(null);
  // Here rather than in the thread: the rows are only in the page once this chunk is.
  useEffect(() => {
    end.current?.scrollIntoView?.({ block: 'end' });
  }, [state.thread, state.queue]);
  return (
    <>
      {state.thread.map((m, i) => (
        <MessageRow
          key={m.id}
          m={m}
          index={i}
          last={i === state.thread.length - 1}
          busy={busy}
          t={t}
          ext={ext}
        />
      ))}
      {state.queue.map((q) => (
        <div key={q.key} className="msg user queued" data-testid="msg-queued">
          <div className="who">{t('chat.youQueued')}</div>
          <div className="bubble">
            <div className="user-text">{q.text}</div>
            <button
              type="button"
              className="icon-btn"
              aria-label={t('common.remove')}
              title={t('common.remove')}
              onClick={() => chat.removeQueued(q.key)}
            >
              ×
            </button>
          </div>
        </div>
      ))}
      <div ref={end} />
    </>
  );
}
