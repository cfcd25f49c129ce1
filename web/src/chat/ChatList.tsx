// The conversation list of the rail: pinned first, a title filter with a cross-conversation
// search past four conversations, the archive, and per-row actions.
import { useEffect, useRef, useState, useSyncExternalStore } from 'react';
import { api, useFrameActions, useFrameState, type Session } from '../core';
import { chat, type SearchHit } from './controller';

export function ChatList() {
  const { t, view } = useFrameState();
  const f = useFrameActions();
  const state = useSyncExternalStore(chat.subscribe, chat.getState);
  const [typed, setSearch] = useState('');
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  // A filter nobody can see must not hide conversations: it only counts while its field shows,
  // and it starts empty whenever the field comes back or the archive is entered or left.
  const searchShown = state.sessions.length > 4;
  const search = searchShown ? typed : '';
  useEffect(() => {
    setSearch('');
  }, [searchShown, state.archived]);

  useEffect(() => {
    const q = search.trim();
    if (timer.current) clearTimeout(timer.current);
    if (q.length < 2) {
      chat.setHits([]);
      return;
    }
    timer.current = setTimeout(() => {
      api.searchInChats(q).then(
        (r) => chat.setHits(Array.isArray(r.results) ? (r.results as unknown as SearchHit[]) : []),
        () => chat.setHits([]),
      );
    }, 350);
    return () => {
      if (timer.current) clearTimeout(timer.current);
    };
  }, [search]);

  const open = (id: string) => {
    f.goTo('chat');
    void chat.open(id);
  };

  const actions = {
    pin: async (s: Session) => {
      await api.updateSession(s.id, { pinned: !s.pinned }).catch(() => undefined);
      void chat.reloadList();
    },
    rename: async (s: Session) => {
      const title = await f.prompt(t('chat.renamePrompt'), s.title ?? '');
      if (!title) return;
      await api.renameSession(s.id, title).catch(() => undefined);
      void chat.reloadList();
    },
    archive: async (s: Session, archived: boolean) => {
      await api.updateSession(s.id, { archived }).catch(() => undefined);
      if (archived) chat.forget(s.id);
      void chat.reloadList();
    },
    remove: async (s: Session) => {
      if (!(await f.confirm(t('chat.delete.confirm'), true))) return;
      await api.deleteSession(s.id).catch(() => undefined);
      chat.forget(s.id);
      void chat.reloadList();
    },
  };

  const filter = search.trim().toLowerCase();
  const shown = state.sessions.filter(
    (s) => !filter || (s.title ?? '').toLowerCase().includes(search.toLowerCase()),
  );
  const ordered = [...shown.filter((s) => s.pinned), ...shown.filter((s) => !s.pinned)];
  const anyPinned = !state.archived && !filter && state.sessions.some((s) => s.pinned);
  const hits = search.trim().length >= 2 ? state.hits : [];

  return (
    <div className="chat-list" data-testid="chat-list">
      <div className="group-label list-head">
        {state.archived ? (
          <>
            <span>Archivados</span>
            <button type="button" className="link" onClick={() => chat.setArchived(false)}>
              {t('chat.back')}
            </button>
          </>
        ) : (
          t('recents')
        )}
      </div>
      {searchShown && (
        <input
          className="input list-search"
          data-rail-search
          placeholder={t('search')}
          aria-label={t('search')}
          value={search}
          onChange={(e) => setSearch(e.target.value)}
        />
      )}
      {state.sessions.length === 0 && (
        <p className="muted small list-empty">
          {state.archived ? 'No hay chats archivados.' : t('empty_chats')}
        </p>
      )}
      {anyPinned && <div className="group-label">{t('chat.pinned')}</div>}
      <ul className="sessions">
        {ordered.map((s) => {
          const current = view === 'chat' && state.conversationId === s.id;
          const title = s.title || t('newchat');
          return (
            <li key={s.id} className={current ? 'session on' : 'session'} data-testid="session-row">
              <button
                type="button"
                className="session-open"
                title={s.title ?? ''}
                aria-current={current ? 'page' : undefined}
                onClick={() => open(s.id)}
              >
                {s.pinned && !state.archived && <span className="pin-mark">📌 </span>}
                <span className="session-title">{title}</span>
              </button>
              <span className="row-actions" role="group" aria-label={title}>
                {state.archived ? (
                  <button
                    type="button"
                    title={t('chat.unarchive')}
                    aria-label={t('chat.unarchive')}
                    onClick={() => void actions.archive(s, false)}
                  >
                    ⇧
                  </button>
                ) : (
                  <>
                    <button
                      type="button"
                      title={s.pinned ? 'Desfijar' : 'Fijar'}
                      aria-label={s.pinned ? 'Desfijar' : 'Fijar'}
                      onClick={() => void actions.pin(s)}
                    >
                      📌
                    </button>
                    <button
                      type="button"
                      title={t('chat.rename')}
                      aria-label={t('chat.rename')}
                      onClick={() => void actions.rename(s)}
                    >
                      ✎
                    </button>
                    <button
                      type="button"
                      title={t('chat.archive')}
                      aria-label={t('chat.archive')}
                      onClick={() => void actions.archive(s, true)}
                    >
                      ⇩
                    </button>
                  </>
                )}
                <button
                  type="button"
                  title={t('common.delete')}
                  aria-label={t('common.delete')}
                  onClick={() => void actions.remove(s)}
                >
                  🗑
                </button>
              </span>
            </li>
          );
        })}
      </ul>
      {hits.length > 0 && (
        <div className="hits" data-testid="search-hits">
          <div className="group-label">{t('chat.inConversations')}</div>
          {hits.map((h, i) => (
            <button key={i} type="button" className="hit" onClick={() => open(h.session_id)}>
              <span className="hit-title">{h.title || t('newchat')}</span>
              <span className="hit-snippet muted small">{h.snippet}</span>
            </button>
          ))}
        </div>
      )}
      {!state.archived && (
        <button type="button" className="link archived-link" onClick={() => chat.setArchived(true)}>
          {t('chat.archived')}
        </button>
      )}
    </div>
  );
}
