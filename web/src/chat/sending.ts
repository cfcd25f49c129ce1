// Sending in a conversation: a new message (queued while another is answered), an edit and a
// regeneration, each streaming its answer into the thread. Its own chunk: the page fetches it
// when idle, and a page that only reads conversations never needs it.
import type { FileAttachment, ImageAttachment, StreamRequest } from '../core';
import { FAILURE_TEXT, type SendCore } from './controller';
import type { OutgoingMessage } from './extensions';
import type { Message } from './logic';

function isAbort(e: unknown): boolean {
  // Not `instanceof Error`: an aborted fetch rejects with a DOMException, which is not an
  // Error in every environment.
  return typeof e === 'object' && e !== null && (e as { name?: unknown }).name === 'AbortError';
}

/** Composer submit in the chat view: queue while busy, otherwise send and drain the queue. */
export async function submit(
  c: SendCore,
  text: string,
  images: ImageAttachment[],
  files: FileAttachment[],
): Promise<void> {
  const content = text || '(adjunto)';
  if (c.busyFlag.get()) {
    c.set({
      queue: [...c.state().queue, { key: ++c.queueKey, text: content, images, files }],
    });
    return;
  }
  c.busyFlag.set(true);
  try {
    await send(c, content, images, files, false);
    while (c.state().queue.length > 0) {
      const [next, ...rest] = c.state().queue;
      c.set({ queue: rest });
      await send(c, next.text, next.images, next.files, false);
    }
  } finally {
    c.busyFlag.set(false);
  }
}

/** A send that is not queued (voice mode); answers false when something else is running. */
export async function sendNow(
  c: SendCore,
  text: string,
  opts: { images?: ImageAttachment[]; files?: FileAttachment[]; readAloud?: boolean } = {},
): Promise<boolean> {
  if (c.busyFlag.get()) {
    return false;
  }
  c.busyFlag.set(true);
  try {
    await send(c, text || '(adjunto)', opts.images ?? [], opts.files ?? [], !!opts.readAloud);
  } finally {
    c.busyFlag.set(false);
  }
  return true;
}

function pending(
  c: SendCore,
  text: string,
  images: string[] = [],
): { user: Message; answer: Message } {
  const iso = new Date(c.now()).toISOString();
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
    startedAt: c.now(),
  };
  return { user, answer };
}

async function send(
  c: SendCore,
  text: string,
  images: ImageAttachment[],
  files: FileAttachment[],
  readAloud: boolean,
): Promise<void> {
  const f = c.frame();
  const { user, answer } = pending(
    c,
    text,
    images.map((i) => i.url),
  );
  let id = c.state().conversationId;
  if (!id) {
    try {
      const created = await c.net.createSession({ projectId: f?.projectId ?? null });
      id = created.id;
      c.set({
        conversationId: id,
        sessions: [created, ...c.state().sessions.filter((s) => s.id !== id)],
      });
    } catch {
      c.set({
        thread: [
          ...c.state().thread,
          user,
          { ...answer, content: FAILURE_TEXT, provider: 'error', endedAt: c.now() },
        ],
      });
      return;
    }
  }
  c.set({ thread: [...c.state().thread, user, answer] });
  const out: OutgoingMessage = {
    conversationId: id,
    text,
    images,
    files,
    model: f?.model ?? null,
  };
  const settle = {
    id: answer.id,
    update: (p: Partial<Message>) => c.update(answer.id, () => p),
  };
  for (const hook of c.ext().beforeSend) {
    try {
      if (await hook(out, settle)) {
        return;
      }
    } catch {
      c.update(answer.id, () => ({
        content: FAILURE_TEXT,
        provider: 'error',
        endedAt: c.now(),
      }));
      return;
    }
  }
  const ctrl = new AbortController();
  c.current = ctrl;
  const reveal = c.makeReveal((shown) => c.update(answer.id, () => ({ content: shown })));
  const req: StreamRequest = {
    content: text,
    model: f?.model ?? null,
    images: images.map((i) => i.url),
    files,
  };
  try {
    await c.net.stream(
      id,
      req,
      (t) => reveal.push(t),
      (t) => c.update(answer.id, (m) => ({ thinking: (m.thinking ?? '') + t })),
      ctrl.signal,
    );
    reveal.stop();
    c.update(answer.id, () => ({
      content: reveal.text,
      provider: c.modelLabel(),
      endedAt: c.now(),
    }));
    finished(c, id, answer.id, readAloud);
    void c.reloadList();
  } catch (e) {
    reveal.stop();
    if (isAbort(e)) {
      c.update(answer.id, () => ({
        content: reveal.shownText + ' ⏹',
        provider: c.modelLabel(),
        endedAt: c.now(),
      }));
    } else {
      c.update(answer.id, () => ({
        content: FAILURE_TEXT,
        provider: 'error',
        endedAt: c.now(),
      }));
    }
  } finally {
    c.current = null;
  }
}

/** Tells the listeners about an answer that streamed to its end, while it is still shown. */
function finished(c: SendCore, conversationId: string, answerId: string, readAloud: boolean): void {
  const message = c.state().thread.find((m) => m.id === answerId);
  if (!message) {
    return;
  }
  for (const listener of c.ext().answerFinished) {
    try {
      listener({ conversationId, message, readAloud });
    } catch {
      // One listener's fault must not cost the answer or the others their turn.
    }
  }
}

export async function edit(c: SendCore, index: number, draft: string): Promise<void> {
  const id = c.state().conversationId;
  if (!draft.trim() || c.busyFlag.get() || !id) {
    return;
  }
  c.busyFlag.set(true);
  const ctrl = new AbortController();
  c.current = ctrl;
  const { user, answer } = pending(c, draft);
  c.set({ thread: [...c.state().thread.slice(0, index), user, answer] });
  try {
    await c.net.editMessage(
      id,
      index,
      draft,
      (t) => c.update(answer.id, (m) => ({ content: m.content + t })),
      ctrl.signal,
    );
    c.update(answer.id, () => ({ provider: c.modelLabel(), endedAt: c.now() }));
    void c.reloadList();
  } catch {
    // What arrived stays; the provider stays pending, so no action row shows.
  } finally {
    c.current = null;
    c.busyFlag.set(false);
  }
}

export async function regenerate(c: SendCore): Promise<void> {
  const id = c.state().conversationId;
  if (!id || c.busyFlag.get()) {
    return;
  }
  c.busyFlag.set(true);
  const ctrl = new AbortController();
  c.current = ctrl;
  const thread = c.state().thread.slice();
  if (thread.length > 0 && thread[thread.length - 1].role === 'assistant') {
    thread.pop();
  }
  const { answer } = pending(c, '');
  c.set({ thread: [...thread, answer] });
  try {
    await c.net.regenerate(
      id,
      (t) => c.update(answer.id, (m) => ({ content: m.content + t })),
      ctrl.signal,
    );
    c.update(answer.id, () => ({ provider: c.modelLabel(), endedAt: c.now() }));
  } catch {
    // As for edits: the text so far stays.
  } finally {
    c.current = null;
    c.busyFlag.set(false);
  }
}
