// The conversation state shared by the rail list, the thread, the composer and the top-bar
// items, which the frame renders in separate places. It is the one owner of the current
// conversation. One controller per page; components read it through useSyncExternalStore.
import {
  api,
  busy as pageBusy,
  editMessage,
  fill,
  regenerate,
  stream,
  type BusyFlag,
  type FileAttachment,
  type ImageAttachment,
  type Lookup,
  type Model,
  type Session,
  type StreamRequest,
} from '../core';
import { NO_EXTENSIONS, type ChatExtensions, type OutgoingMessage } from './extensions';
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

function isAbort(e: unknown): boolean {
  // Not `instanceof Error`: an aborted fetch rejects with a DOMException, which is not an
  // Error in every environment.
  return typeof e === 'object' && e !== null && (e as { name?: unknown }).name === 'AbortError';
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
  private current: AbortController | null = null;
  private queueKey = 0;
  private frame: FrameLink | null = null;
  private ext: ChatExtensions = NO_EXTENSIONS;

  constructor(
    private readonly net: ChatApi = defaultApi,
    private readonly now: () => number = () => Date.now(),
    private readonly makeReveal: (onShow: (t: string) => void) => PacedReveal = (onShow) =>
      new PacedReveal(onShow),
    private readonly busyFlag: BusyFlag = pageBusy,
  ) {}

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

  /** Composer submit in the chat view: queue while busy, otherwise send and drain the queue. */
  async submit(text: string, images: ImageAttachment[], files: FileAttachment[]): Promise<void> {
    const content = text || '(adjunto)';
    if (this.busyFlag.get()) {
      this.set({
        queue: [...this.state.queue, { key: ++this.queueKey, text: content, images, files }],
      });
      return;
    }
    this.busyFlag.set(true);
    try {
      await this.send(content, images, files, false);
      while (this.state.queue.length > 0) {
        const [next, ...rest] = this.state.queue;
        this.set({ queue: rest });
        await this.send(next.text, next.images, next.files, false);
      }
    } finally {
      this.busyFlag.set(false);
    }
  }

  /** A send that is not queued (voice mode); answers false when something else is running. */
  async sendNow(
    text: string,
    opts: { images?: ImageAttachment[]; files?: FileAttachment[]; readAloud?: boolean } = {},
  ): Promise<boolean> {
    if (this.busyFlag.get()) {
      return false;
    }
    this.busyFlag.set(true);
    try {
      await this.send(text || '(adjunto)', opts.images ?? [], opts.files ?? [], !!opts.readAloud);
    } finally {
      this.busyFlag.set(false);
    }
    return true;
  }

  removeQueued(key: number): void {
    this.set({ queue: this.state.queue.filter((q) => q.key !== key) });
  }

  stop(): void {
    this.current?.abort();
  }

  private pending(text: string, images: string[] = []): { user: Message; answer: Message } {
    const iso = new Date(this.now()).toISOString();
    const user: Message = { id: 'u' + iso, role: 'user', content: text, created_at: iso };
    if (images.length > 0) {
      user.images = images;
    }
    const answer: Message = {
      id: 'a' + iso,
      role: 'assistant',
      content: '',
      provider: '…',
      created_at: iso,
      startedAt: this.now(),
    };
    return { user, answer };
  }

  private async send(
    text: string,
    images: ImageAttachment[],
    files: FileAttachment[],
    readAloud: boolean,
  ): Promise<void> {
    const f = this.frame;
    const { user, answer } = this.pending(
      text,
      images.map((i) => i.url),
    );
    let id = this.state.conversationId;
    if (!id) {
      try {
        const created = await this.net.createSession({ projectId: f?.projectId ?? null });
        id = created.id;
        this.set({
          conversationId: id,
          sessions: [created, ...this.state.sessions.filter((s) => s.id !== id)],
        });
      } catch {
        this.set({
          thread: [
            ...this.state.thread,
            user,
            { ...answer, content: FAILURE_TEXT, provider: 'error', endedAt: this.now() },
          ],
        });
        return;
      }
    }
    this.set({ thread: [...this.state.thread, user, answer] });
    const out: OutgoingMessage = {
      conversationId: id,
      text,
      images,
      files,
      model: f?.model ?? null,
    };
    const settle = {
      id: answer.id,
      update: (p: Partial<Message>) => this.update(answer.id, () => p),
    };
    for (const hook of this.ext.beforeSend) {
      try {
        if (await hook(out, settle)) {
          return;
        }
      } catch {
        this.update(answer.id, () => ({
          content: FAILURE_TEXT,
          provider: 'error',
          endedAt: this.now(),
        }));
        return;
      }
    }
    const ctrl = new AbortController();
    this.current = ctrl;
    const reveal = this.makeReveal((shown) => this.update(answer.id, () => ({ content: shown })));
    const req: StreamRequest = {
      content: text,
      model: f?.model ?? null,
      images: images.map((i) => i.url),
      files,
    };
    try {
      await this.net.stream(
        id,
        req,
        (t) => reveal.push(t),
        (t) => this.update(answer.id, (m) => ({ thinking: (m.thinking ?? '') + t })),
        ctrl.signal,
      );
      reveal.stop();
      this.update(answer.id, () => ({
        content: reveal.text,
        provider: this.modelLabel(),
        endedAt: this.now(),
      }));
      this.finished(id, answer.id, readAloud);
      void this.reloadList();
    } catch (e) {
      reveal.stop();
      if (isAbort(e)) {
        this.update(answer.id, () => ({
          content: reveal.shownText + ' ⏹',
          provider: this.modelLabel(),
          endedAt: this.now(),
        }));
      } else {
        this.update(answer.id, () => ({
          content: FAILURE_TEXT,
          provider: 'error',
          endedAt: this.now(),
        }));
      }
    } finally {
      this.current = null;
    }
  }

  /** Tells the listeners about an answer that streamed to its end, while it is still shown. */
  private finished(conversationId: string, answerId: string, readAloud: boolean): void {
    const message = this.state.thread.find((m) => m.id === answerId);
    if (!message) {
      return;
    }
    for (const listener of this.ext.answerFinished) {
      try {
        listener({ conversationId, message, readAloud });
      } catch {
        // One listener's fault must not cost the answer or the others their turn.
      }
    }
  }

  async edit(index: number, draft: string): Promise<void> {
    const id = this.state.conversationId;
    if (!draft.trim() || this.busyFlag.get() || !id) {
      return;
    }
    this.busyFlag.set(true);
    const ctrl = new AbortController();
    this.current = ctrl;
    const { user, answer } = this.pending(draft);
    this.set({ thread: [...this.state.thread.slice(0, index), user, answer] });
    try {
      await this.net.editMessage(
        id,
        index,
        draft,
        (t) => this.update(answer.id, (m) => ({ content: m.content + t })),
        ctrl.signal,
      );
      this.update(answer.id, () => ({ provider: this.modelLabel(), endedAt: this.now() }));
      void this.reloadList();
    } catch {
      // What arrived stays; the provider stays pending, so no action row shows.
    } finally {
      this.current = null;
      this.busyFlag.set(false);
    }
  }

  async regenerate(): Promise<void> {
    const id = this.state.conversationId;
    if (!id || this.busyFlag.get()) {
      return;
    }
    this.busyFlag.set(true);
    const ctrl = new AbortController();
    this.current = ctrl;
    const thread = this.state.thread.slice();
    if (thread.length > 0 && thread[thread.length - 1].role === 'assistant') {
      thread.pop();
    }
    const { answer } = this.pending('');
    this.set({ thread: [...thread, answer] });
    try {
      await this.net.regenerate(
        id,
        (t) => this.update(answer.id, (m) => ({ content: m.content + t })),
        ctrl.signal,
      );
      this.update(answer.id, () => ({ provider: this.modelLabel(), endedAt: this.now() }));
    } catch {
      // As for edits: the text so far stays.
    } finally {
      this.current = null;
      this.busyFlag.set(false);
    }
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
