// The conversation feature's public surface: what it plugs into the frame, and what other
// features may use (send, compact, open a conversation, the context size, and the extension
// points: before-send, answer-finished, answer actions, attach-menu rows, media renderer).
import { useEffect, useLayoutEffect, useMemo, useSyncExternalStore } from 'react';
import {
  preloadMenu,
  preloadStream,
  TOP_BAR_ORDER,
  useExtensions,
  useFrameActions,
  useFrameState,
  type ComposerConfig,
  type FeatureSet,
} from '../core';
import { ChatList } from './ChatList';
import { chat, loadSending } from './controller';
import { chatEntries, combineExtensions } from './extensions';
import { loadMarkdown } from './Markdown';
import { contextSize } from './logic';
import { loadMedia, mediaAnswers } from './media-answers';
import { loadMessages, Thread } from './Thread';
import { ModelSelector, ShareExport } from './TopBar';
import './chat.css';

/** Keeps the controller in step with the frame: its link, new chats, list reloads. */
function ChatSync() {
  const { model, models, projectId, t, user } = useFrameState();
  const { goTo, on, setNotice } = useFrameActions();
  const entries = useExtensions('chat');
  const ext = useMemo(() => combineExtensions(chatEntries(entries)), [entries]);
  const { archived } = useSyncExternalStore(chat.subscribe, chat.getState);
  const userKey = user ? String(user.email ?? '') + String(user.wallet ?? '') : '';
  useLayoutEffect(() => {
    chat.connect({ model, models, projectId, setNotice, t, showChat: () => goTo('chat') });
  }, [model, models, projectId, setNotice, t, goTo]);
  useLayoutEffect(() => {
    chat.setExtensions(ext);
  }, [ext]);
  useEffect(() => on('new-chat', () => chat.newConversation()), [on]);
  // The first send and the first answer should not wait for their code: fetch it once the page
  // has settled, and neither should the first menu.
  useEffect(() => {
    const early = () => {
      for (const load of [
        loadMessages,
        loadMarkdown,
        loadSending,
        preloadStream,
        loadMedia,
        preloadMenu,
      ]) {
        void load().catch(() => undefined);
      }
    };
    if (typeof requestIdleCallback === 'function') {
      const id = requestIdleCallback(early, { timeout: 2000 });
      return () => cancelIdleCallback(id);
    }
    const id = setTimeout(early, 300);
    return () => clearTimeout(id);
  }, []);
  useEffect(() => {
    void chat.reloadList();
  }, [projectId, archived, userKey]);
  return null;
}

/** The top bar's title in the chat view: the open conversation's, or "new conversation". */
function ChatTitle() {
  const { t } = useFrameState();
  useSyncExternalStore(chat.subscribe, chat.getState);
  return <>{chat.title() || t('newchat')}</>;
}

// Its own chunk, fetched when the settings section first opens.
const DataSettings = lazyPart(() =>
  import('./DataSettings').then((m) => ({ default: m.DataSettings })),
);

const chatComposer: ComposerConfig = {
  placeholder: 'ph.chat',
  accept: 'image/*,.pdf,.docx,.xlsx,.txt,.md,.csv,.json,.log',
  pasteDrop: true,
  whileBusy: 'queue',
  slashHint: true,
  submit: ({ text, images, files }) => chat.submit(text, images, files),
  stop: () => chat.stop(),
};

export const chatFeature: FeatureSet = {
  views: { chat: Thread },
  titles: { chat: ChatTitle },
  composers: { chat: chatComposer },
  railList: ChatList,
  topBar: [
    { id: 'share-export', order: TOP_BAR_ORDER.shareExport, C: ShareExport },
    { id: 'model', order: TOP_BAR_ORDER.model, C: ModelSelector },
  ],
  settings: { data: DataSettings },
  background: [ChatSync],
};

/** Media answers: routing before a send, the media kept in this browser, and their display. */
export const mediaFeature: FeatureSet = mediaAnswers();

/** The thread's estimated context size, for the context chip. */
export function useContextSize(): number {
  const state = useSyncExternalStore(chat.subscribe, chat.getState);
  return contextSize(state.thread);
}

/** The open conversation, for features that act on it. */
export function useConversationId(): string | null {
  return useSyncExternalStore(chat.subscribe, chat.getState).conversationId;
}

export { chat } from './controller';
/** The answers' Markdown renderer (its parser loads on first use). */
export { Markdown } from './Markdown';
export type { ChatController } from './controller';
export { ANSWER_ACTION_ORDER, chatExtension } from './extensions';
export type {
  AnswerAction,
  AnswerActionPlace,
  AnswerActionProps,
  BeforeSend,
  ChatExtension,
  FinishedAnswer,
  MediaRendererProps,
  OutgoingMessage,
  PendingAnswer,
} from './extensions';
import { lazyPart } from '../core';
export type { AttachRow, AttachRowProps } from '../core';
export type { Message } from './logic';
