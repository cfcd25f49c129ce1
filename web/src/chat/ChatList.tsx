// The conversation list of the rail: pinned first, a title filter with a cross-conversation
// search past four conversations, the archive, and per-row actions. Only the rows in view
// (and a few around them) are in the page, so a long history costs what a short one does;
// arrow keys, Home and End move through the whole list, and each row says where it stands.
import {
  useCallback,
  useEffect,
  useLayoutEffect,
  useRef,
  useState,
  useSyncExternalStore,
  type KeyboardEvent,
  type ReactNode,
  type RefObject,
} from 'react';
import { api, useFrameActions, useFrameState, type Session } from '../core';
import { chat, type SearchHit } from './controller';
import { rowRange, stepRow } from './window';

/** Every row is this tall (the stylesheet holds rows to it). */
export const ROW_HEIGHT = 32;
const MARGIN_ROWS = 6;

/** The nearest ancestor that scrolls vertically: the list measures its view against it. */
function scrollBox(el: HTMLElement): HTMLElement | null {
  for (let p = el.parentElement; p; p = p.parentElement) {
    const y = getComputedStyle(p).overflowY;
    if (y === 'auto' || y === 'scroll') return p;
  }
  return null;
}

interface Measure {
  offset: number;
  viewport: number;
}

/** Follows the scroll box's position over the list, at most once per frame. */
function useListView(list: RefObject<HTMLUListElement | null>): Measure {
  const [view, setView] = useState<Measure>({ offset: 0, viewport: 0 });
  useEffect(() => {
    const ul = list.current;
    const box = ul && scrollBox(ul);
    if (!ul || !box) return;
    let frame = 0;
    const measure = () => {
      frame = 0;
      const offset = box.getBoundingClientRect().top - ul.getBoundingClientRect().top;
      const viewport = box.clientHeight;
      setView((v) => (v.offset === offset && v.viewport === viewport ? v : { offset, viewport }));
    };
    const later = () => {
      if (!frame) frame = requestAnimationFrame(measure);
    };
    measure();
    box.addEventListener('scroll', later, { passive: true });
    const resize = typeof ResizeObserver === 'function' ? new ResizeObserver(later) : null;
    resize?.observe(box);
    // A list that grows or shrinks (a reload, a filter) is measured again.
    resize?.observe(ul);
    return () => {
      box.removeEventListener('scroll', later);
      resize?.disconnect();
      if (frame) cancelAnimationFrame(frame);
    };
  }, [list]);
  return view;
}

/**
 * The rows of `items` that are in view, each at its place in a list as tall as all of them;
 * the row holding keyboard focus stays in the page even when scrolled away.
 */
function WindowedRows<T>({
  items,
  label,
  row,
}: {
  items: T[];
  label: string;
  row: (item: T, index: number) => ReactNode;
}) {
  const list = useRef<HTMLUListElement>(null);
  const { offset, viewport } = useListView(list);
  const [focused, setFocused] = useState<number | null>(null);
  const [moveTo, setMoveTo] = useState<number | null>(null);
  const count = items.length;
  const range = rowRange({ offset, viewport, rowHeight: ROW_HEIGHT, count, margin: MARGIN_ROWS });
  const shown: number[] = [];
  for (let i = range.start; i < range.end; i++) shown.push(i);
  for (const extra of [focused, moveTo]) {
    if (extra !== null && extra < count && (extra < range.start || extra >= range.end)) {
      shown.push(extra);
    }
  }

  // Keyboard moves land once the target row is in the page.
  useLayoutEffect(() => {
    if (moveTo === null) return;
    const target = list.current?.querySelector<HTMLElement>(`[data-row="${moveTo}"] .session-open`);
    target?.focus();
    setMoveTo(null);
  }, [moveTo]);

  const onKeyDown = useCallback(
    (e: KeyboardEvent<HTMLUListElement>) => {
      const from = (e.target as HTMLElement).closest<HTMLElement>('[data-row]');
      if (!from || !(e.target as HTMLElement).classList.contains('session-open')) return;
      const page = viewport > 0 ? Math.floor(viewport / ROW_HEIGHT) - 1 : 10;
      const to = stepRow(e.key, Number(from.dataset.row), count, page);
      if (to === null) return;
      e.preventDefault();
      const ul = list.current;
      const box = ul && scrollBox(ul);
      if (ul && box) {
        // Bring the target row into view before it is focused.
        const top =
          ul.getBoundingClientRect().top - box.getBoundingClientRect().top + box.scrollTop;
        const rowTop = top + to * ROW_HEIGHT;
        if (rowTop < box.scrollTop) box.scrollTop = rowTop;
        else if (rowTop + ROW_HEIGHT > box.scrollTop + box.clientHeight) {
          box.scrollTop = rowTop + ROW_HEIGHT - box.clientHeight;
        }
      }
      setMoveTo(to);
    },
    [count, viewport],
  );

  const rowOf = (e: { target: EventTarget }) => {
    const el = (e.target as HTMLElement).closest<HTMLElement>('[data-row]');
    return el ? Number(el.dataset.row) : null;
  };

  return (
    <ul
      ref={list}
      className="sessions"
      aria-label={label}
      style={{ height: count * ROW_HEIGHT }}
      onKeyDown={onKeyDown}
      onFocus={(e) => setFocused(rowOf(e))}
      onBlur={(e) => {
        if (!e.currentTarget.contains(e.relatedTarget as Node | null)) setFocused(null);
      }}
    >
      {shown.map((i) => (
        <WindowRow key={i} index={i} count={count}>
          {row(items[i], i)}
        </WindowRow>
      ))}
    </ul>
  );
}

function WindowRow({
  index,
  count,
  children,
}: {
  index: number;
  count: number;
  children: ReactNode;
}) {
  return (
    <li
      className="session-slot"
      data-row={index}
      aria-setsize={count}
      aria-posinset={index + 1}
      style={{ top: index * ROW_HEIGHT }}
    >
      {children}
    </li>
  );
}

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
      <WindowedRows
        items={ordered}
        label={state.archived ? 'Archivados' : t('recents')}
        row={(s) => {
          const current = view === 'chat' && state.conversationId === s.id;
          const title = s.title || t('newchat');
          return (
            <div
              key={s.id}
              className={current ? 'session on' : 'session'}
              data-testid="session-row"
            >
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
            </div>
          );
        }}
      />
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
