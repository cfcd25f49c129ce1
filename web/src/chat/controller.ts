// The conversation state shared by the rail list, the thread, the composer and the top-bar
// items, which the frame renders in separate places. It is the one owner of the current
// conversation. One controller per page; components read it through useSyncExternalStore.
import {
  api,
  busy as pageBusy,
  editMessage,
  fill,
  loadOnce,
  regenerate,
  stream,
  type BusyFlag,
  type FileAttachment,
  type ImageAttachment,
  type Lookup,
  type Model,
  type Session,
} from '../core';
import { NO_EXTENSIONS, type ChatExtensions } from './extensions';
import { PacedReveal, type Message } from './logic';

export const FAILURE_TEXT =
  'No he podido responder ahora mismo. Si usas ruvo Red, comprueba que haya un nodo sirviendo el modelo e inténtalo de nuevo.';

export type { FileAttachment, ImageAttachment };
export interface Queued {
  key: number;
  text: string;
  images: ImageAttachment[];
  files: FileAttachment[];
}
export interface SearchHit {
  session_id: string;
  title: string;
  snippet: string;
}

export interface ChatState {
  /** The open conversation, or null for a new chat. */
  conversationId: string | null;
  thread: Message[];
  queue: Queued[];
  sessions: Session[];
  archived: boolean;
  hits: SearchHit[];
}

/** What the controller reads from the frame; handed over after each render that changes it. */
export interface FrameLink {
  model: string | null;
  models: Model[];
  projectId: string | null;
  setNotice(text: string | null): void;
  t: Lookup;
  /** Switches the frame to the chat view. */
  showChat?(): void;
}

/** The network operations, replaceable in tests. */
export interface ChatApi {
  listSessions: typeof api.listSessions;
  createSession: typeof api.createSession;
  getSession: typeof api.getSession;
  compactSession: typeof api.compactSession;
  rateMessage: typeof api.rateMessage;
  stream: typeof stream;
  editMessage: typeof editMessage;
  regenerate: typeof regenerate;
}

const defaultApi: ChatApi = {
  listSessions: api.listSessions,
  createSession: api.createSession,
  getSession: api.getSession,
  compactSession: api.compactSession,
  rateMessage: api.rateMessage,
  stream,
  editMessage,
  regenerate,
};

type Sending = typeof import('./sending');

/** Fetches the send path once; a failed fetch is tried again on the next send. */
export const loadSending: () => Promise<Sending> = loadOnce(() => import('./sending'));

/** What the send path reaches of its controller. */
export interface SendCore {
  readonly net: ChatApi;
  readonly now: () => number;
  readonly makeReveal: (onShow: (t: string) => void) => PacedReveal;
  readonly busyFlag: BusyFlag;
  /** The running send's abort, while one runs. */
  current: AbortController | null;
  queueKey: number;
  state(): ChatState;
  set(patch: Partial<ChatState>): void;
  update(id: string, patch: (m: Message) => Partial<Message>): void;
  frame(): FrameLink | null;
  ext(): ChatExtensions;
  modelLabel(): string;
  reloadList(): Promise<void>;
}

export class ChatController {
  private state: ChatState = {
    conversationId: null,
    thread: [],
    queue: [],
    sessions: [],
    archived: false,
    hits: [],
  };
  private listeners = new Set<() => void>();
  private frame: FrameLink | null = null;
  private ext: ChatExtensions = NO_EXTENSIONS;
  private readonly core: SendCore;

  constructor(
    private readonly net: ChatApi = defaultApi,
    now: () => number = () => Date.now(),
    makeReveal: (onShow: (t: string) => void) => PacedReveal = (onShow) => new PacedReveal(onShow),
    private readonly busyFlag: BusyFlag = pageBusy,
    private readonly sender: () => Promise<Sending> = loadSending,
  ) {
    this.core = {
      net,
      now,
      makeReveal,
      busyFlag,
      current: null,
      queueKey: 0,
      state: () => this.state,
      set: (patch) => this.set(patch),
      update: (id, patch) => this.update(id, patch),
      frame: () => this.frame,
      ext: () => this.ext,
      modelLabel: () => this.modelLabel(),
      reloadList: () => this.reloadList(),
    };
  }

  /** The frame's current model, models, project, notice and texts. */
  connect(link: FrameLink | null): void {
    this.frame = link;
  }

  setExtensions(ext: ChatExtensions): void {
    this.ext = ext;
  }

  get busy(): boolean {
    return this.busyFlag.get();
  }

  subscribe = (listener: () => void): (() => void) => {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  };

  getState = (): ChatState => this.state;

  private set(patch: Partial<ChatState>): void {
    this.state = { ...this.state, ...patch };
    for (const l of this.listeners) {
      l();
    }
  }

  /** Updates one message only; once the thread no longer holds it, nothing is shown. */
  private update(id: string, patch: (m: Message) => Partial<Message>): void {
    const i = this.state.thread.findIndex((m) => m.id === id);
    if (i < 0) {
      return;
    }
    const thread = this.state.thread.slice();
    thread[i] = { ...thread[i], ...patch(thread[i]) };
    this.set({ thread });
  }

  private modelLabel(): string {
    const f = this.frame;
    const m = f?.models.find((x) => x.id === f.model);
    return m?.label || 'ruvo';
  }

  // ----- list -----

  async reloadList(): Promise<void> {
    const f = this.frame;
    try {
      const list = await this.net.listSessions({
        projectId: f?.projectId ?? null,
        archived: this.state.archived,
      });
      if (Array.isArray(list)) {
        this.set({ sessions: list });
      }
    } catch {
      // A failed reload leaves the list as it was.
    }
  }

  setArchived(archived: boolean): void {
    if (archived !== this.state.archived) {
      this.set({ archived });
      void this.reloadList();
    }
  }

  setHits(hits: SearchHit[]): void {
    this.set({ hits });
  }

  /** A new chat: no current conversation and an empty thread. */
  newConversation(): void {
    this.set({ conversationId: null, thread: [] });
  }

  /** After the conversation was archived or deleted: when it is the open one, it closes. */
  forget(id: string): void {
    if (this.state.conversationId === id) {
      this.newConversation();
    }
  }

  /** A conversation someone else created (a persona's chat): current, with an empty thread. */
  adopt(session: Session): void {
    this.set({
      conversationId: session.id,
      thread: [],
      sessions: [session, ...this.state.sessions.filter((s) => s.id !== session.id)],
    });
  }

  /**
   * A new conversation bound to a persona (never to a project): current, empty, in the chat
   * view, and the list read again.
   */
  async startWithPersona(personaId: string): Promise<void> {
    const f = this.frame;
    try {
      const session = await this.net.createSession({ personaId });
      this.adopt(session);
      f?.showChat?.();
      void this.reloadList();
    } catch (e) {
      f?.setNotice(String(e).slice(0, 120));
    }
  }

  /** Makes a conversation current and loads its messages. */
  async open(id: string): Promise<void> {
    this.set({ conversationId: id });
    let thread: Message[];
    try {
      const s = await this.net.getSession(id);
      if (this.state.conversationId !== id) {
        return;
      }
      thread = (s.messages ?? []) as unknown as Message[];
      this.set({ thread });
    } catch {
      // The thread stays as it was while the new conversation is current.
      return;
    }
    // Extensions may put back what only this browser holds; what they find replaces the
    // shown thread only while nothing else has changed it.
    for (const hook of this.ext.opened) {
      try {
        const next = await hook(thread);
        if (this.state.conversationId !== id || this.state.thread !== thread) {
          return;
        }
        thread = next;
        this.set({ thread });
      } catch {
        // The stored messages stay.
      }
    }
  }

  /** The open conversation's title, when the list knows it. */
  title(): string | null {
    const id = this.state.conversationId;
    return (id && this.state.sessions.find((s) => s.id === id)?.title) || null;
  }

  // ----- sending -----
  // The send path is a chunk of its own (`sending.ts`): a page that only reads conversations
  // never needs it, and the page fetches it when idle.

  /** Composer submit in the chat view: queue while busy, otherwise send and drain the queue. */
  async submit(text: string, images: ImageAttachment[], files: FileAttachment[]): Promise<void> {
    return (await this.sender()).submit(this.core, text, images, files);
  }

  /** A send that is not queued (voice mode); answers false when something else is running. */
  async sendNow(
    text: string,
    opts: { images?: ImageAttachment[]; files?: FileAttachment[]; readAloud?: boolean } = {},
  ): Promise<boolean> {
    return (await this.sender()).sendNow(this.core, text, opts);
  }

  removeQueued(key: number): void {
    this.set({ queue: this.state.queue.filter((q) => q.key !== key) });
  }

  stop(): void {
    this.core.current?.abort();
  }

  async edit(index: number, draft: string): Promise<void> {
    return (await this.sender()).edit(this.core, index, draft);
  }

  async regenerate(): Promise<void> {
    return (await this.sender()).regenerate(this.core);
  }

  rate(message: Message, value: 'up' | 'down'): void {
    const id = this.state.conversationId;
    if (!id || message.id.startsWith('a')) {
      return;
    }
    const next = message.rating === value ? null : value;
    this.update(message.id, () => ({ rating: next }));
    this.net.rateMessage(id, message.id, next).catch(() => undefined);
  }

  async compact(): Promise<void> {
    const f = this.frame;
    if (!f) {
      return;
    }
    const id = this.state.conversationId;
    if (!id) {
      f.setNotice(f.t('compact.openChat'));
      return;
    }
    f.setNotice(f.t('compact.running'));
    try {
      const r = await this.net.compactSession(id);
      f.setNotice(fill(f.t('compact.done'), { count: r.compacted }));
    } catch (e) {
      f.setNotice(fill(f.t('compact.error'), { error: String(e).slice(0, 140) }));
    }
  }
}

/** The page's controller. */
export const chat = new ChatController();
