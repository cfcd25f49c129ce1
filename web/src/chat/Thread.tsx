// The thread of the chat view: the welcome of a new chat, or the conversation's messages, whose
// code loads on first use.
import { useMemo, useSyncExternalStore } from 'react';
import { loadOnce, useBusy, useExtensions, useFrameState } from '../core';
import { chat } from './controller';
import { chatEntries, combineExtensions } from './extensions';
import { lazyPart, Part } from '../core';

/** Fetches the message rows' code once; a failed fetch is tried again on the next call. */
export const loadMessages = loadOnce(() => import('./Messages'));

const Messages = lazyPart(() => loadMessages().then((m) => ({ default: m.Messages })));

export function Thread() {
  const { t } = useFrameState();
  const state = useSyncExternalStore(chat.subscribe, chat.getState);
  const busy = useBusy();
  const entries = useExtensions('chat');
  const ext = useMemo(() => combineExtensions(chatEntries(entries)), [entries]);
  const empty = state.thread.length === 0 && state.queue.length === 0;
  return (
    // A log region: new messages are read politely, and an answer only once it has finished.
    <div
      className={empty ? 'thread empty' : 'thread'}
      data-testid="thread"
      role="log"
      aria-live="polite"
      aria-busy={busy}
    >
      {empty && (
        <div className="welcome">
          <h2>{t('welcome_h')}</h2>
          <p className="muted">{t('welcome_chat')}</p>
        </div>
      )}
      {!empty && (
        <Part>
          <Messages state={state} busy={busy} t={t} ext={ext} />
        </Part>
      )}
    </div>
  );
}
