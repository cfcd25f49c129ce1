// The places where other features hook into the conversation view without touching its
// internals: they take over a send (media answers), hear about finished answers (artifacts,
// read-aloud), add answer actions (listen, documents, artifact view), attach-menu rows, and
// draw media records.
import type { ComponentType } from 'react';
import type { AttachRow, FeatureSet, FileAttachment, ImageAttachment } from '../core';
import type { Message } from './logic';

/** A message on its way out, after the pending answer has been put in the thread. */
export interface OutgoingMessage {
  conversationId: string;
  text: string;
  images: ImageAttachment[];
  files: FileAttachment[];
  model: string | null;
}

/** The pending answer of a send that a before-send hook took over. */
export interface PendingAnswer {
  id: string;
  /** Changes the answer; nothing happens once the thread no longer holds it. */
  update(patch: Partial<Message>): void;
}

/**
 * Sees every send first. Answering true takes the message: the hook settles the pending answer
 * itself (content, provider, media) and no stream starts.
 */
export type BeforeSend = (
  message: OutgoingMessage,
  answer: PendingAnswer,
) => boolean | Promise<boolean>;

/** A normal answer that streamed to its end (never an edit, a regeneration, a stop or a failure). */
export interface FinishedAnswer {
  conversationId: string;
  message: Message;
  /** The send asked for the answer to be read aloud (voice mode). */
  readAloud: boolean;
}

export interface AnswerActionProps {
  message: Message;
  /** The answer is the thread's last message. */
  last: boolean;
  busy: boolean;
}

/**
 * Where the conversation view draws a feature's answer action: right after the answer's text
 * (the artifact button), or in the action row between regenerate and the ratings.
 */
export type AnswerActionPlace = 'after-content' | 'action-row';

/** Order inside the action row: listen, then the three document buttons. */
export const ANSWER_ACTION_ORDER = { listen: 100, documents: 200 } as const;

export interface AnswerAction {
  id: string;
  place: AnswerActionPlace;
  order: number;
  /** Renders nothing when it does not apply to this answer. */
  C: ComponentType<AnswerActionProps>;
}

export interface MediaRendererProps {
  media: unknown;
  message: Message;
}

export interface ChatExtension {
  id: string;
  beforeSend?: BeforeSend;
  answerFinished?(answer: FinishedAnswer): void;
  answerActions?: AnswerAction[];
  /** Draws an answer's media record; one feature at most supplies it. */
  mediaRenderer?: ComponentType<MediaRendererProps>;
  /**
   * Runs after a conversation's messages are shown (media kept in this browser); answers the
   * messages to show instead. Hooks run in the order the features are listed.
   */
  opened?(messages: readonly Message[]): Promise<Message[]>;
}

const POINT = 'chat';

/** The chat's entries of a feature set's extensions, as `useExtensions` hands them over. */
export function chatEntries(entries: readonly unknown[]): readonly ChatExtension[] {
  return entries as readonly ChatExtension[];
}

/** The feature-set entries that plug an extension (and optional attach rows) into the chat. */
export function chatExtension(ext: ChatExtension, attachRows: AttachRow[] = []): FeatureSet {
  const set: FeatureSet = { extensions: { [POINT]: [ext] } };
  if (attachRows.length > 0) set.attachRows = attachRows;
  return set;
}

/** All extensions combined, in the order the features are listed. */
export interface ChatExtensions {
  beforeSend: BeforeSend[];
  answerFinished: ((answer: FinishedAnswer) => void)[];
  actions: Record<AnswerActionPlace, AnswerAction[]>;
  mediaRenderer: ComponentType<MediaRendererProps> | null;
  opened: ((messages: readonly Message[]) => Promise<Message[]>)[];
}

export const NO_EXTENSIONS: ChatExtensions = {
  beforeSend: [],
  answerFinished: [],
  actions: { 'after-content': [], 'action-row': [] },
  mediaRenderer: null,
  opened: [],
};

/** Combines the entries given to the chat's point; a second media renderer or a repeated id fails. */
export function combineExtensions(list: readonly ChatExtension[]): ChatExtensions {
  if (list.length === 0) return NO_EXTENSIONS;
  const ids = new Set<string>();
  const actionIds = new Set<string>();
  const out: ChatExtensions = {
    beforeSend: [],
    answerFinished: [],
    actions: { 'after-content': [], 'action-row': [] },
    mediaRenderer: null,
    opened: [],
  };
  for (const ext of list) {
    if (ids.has(ext.id)) throw new Error(`two chat extensions are called "${ext.id}"`);
    ids.add(ext.id);
    if (ext.beforeSend) out.beforeSend.push(ext.beforeSend);
    if (ext.answerFinished) out.answerFinished.push(ext.answerFinished);
    if (ext.opened) out.opened.push(ext.opened);
    for (const a of ext.answerActions ?? []) {
      if (actionIds.has(a.id)) throw new Error(`two features supply the answer action "${a.id}"`);
      actionIds.add(a.id);
      out.actions[a.place].push(a);
    }
    if (ext.mediaRenderer) {
      if (out.mediaRenderer) throw new Error('two features supply the media renderer');
      out.mediaRenderer = ext.mediaRenderer;
    }
  }
  for (const place of Object.keys(out.actions) as AnswerActionPlace[]) {
    out.actions[place].sort((a, b) => a.order - b.order);
  }
  return out;
}
