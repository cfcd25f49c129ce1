// The conversation feature's public surface: what it plugs into the frame, and what other
// features may use (send, compact, the context size).
import { useEffect, useSyncExternalStore } from 'react';
import { useFrame, type FeatureSet } from '../core';
import { ChatList } from './ChatList';
import { Composer } from './Composer';
import { chat } from './controller';
import { DataSettings } from './DataSettings';
import { contextSize } from './logic';
import { Thread } from './Thread';
import { ModelSelector, ShareExport } from './TopBar';
import './chat.css';

/** Keeps the controller in step with the frame: state, new chat, list reloads, the title. */
function ChatSync() {
  const f = useFrame();
  chat.frame = f;
  const state = useSyncExternalStore(chat.subscribe, chat.getState);
  const userKey = f.user ? String(f.user.email ?? '') + String(f.user.wallet ?? '') : '';
  const { on, projectId, conversationId, setConversationTitle } = f;
  useEffect(() => on('new-chat', () => chat.clearThread()), [on]);
  useEffect(() => {
    void chat.reloadList();
  }, [projectId, state.archived, userKey]);
  const title = state.sessions.find((s) => s.id === conversationId)?.title || null;
  useEffect(() => {
    if (conversationId) setConversationTitle(title);
  }, [conversationId, title, setConversationTitle]);
  return null;
}

export const chatFeature: FeatureSet = {
  views: { chat: Thread },
  composer: Composer,
  railList: ChatList,
  topBar: [ShareExport, ModelSelector],
  settings: { data: DataSettings },
  background: [ChatSync],
};

/** The thread's estimated context size, for the context chip. */
export function useContextSize(): number {
  const state = useSyncExternalStore(chat.subscribe, chat.getState);
  return contextSize(state.thread);
}

export { chat } from './controller';
export type { Message } from './logic';
