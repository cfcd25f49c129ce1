// Media routing: before a message is streamed to a model, it may be taken here instead (an
// image to understand, media to generate, or a request too vague to act on). Whatever happens,
// a taken message ends with an answer on screen.

import type { MediaRequest } from '../../core';
import type { MediaCache, MediaRecord } from './cache';
import { mediaIntent } from './intent';

export const MEDIA_PROVIDER = 'ruvo Red';

export const MEDIA_TEXTS = {
  ask: '¿Qué quieres que genere: una imagen, un vídeo, audio (voz) o música? Dímelo y lo hago.',
  imageNoAnswer: 'No pude procesar la imagen.',
  imageFailed: 'No pude procesar la imagen ahora mismo.',
  mediaNoAnswer: 'No pude generar el medio.',
  mediaFailed: 'No pude generar el medio ahora mismo.',
} as const;

/** The operations routing needs, as the API client names them. */
export interface MediaApi {
  generarMedia(req: MediaRequest): Promise<Record<string, unknown>>;
  guardarMedia(
    id: string,
    prompt: string,
    tipo: string,
    mime: string,
  ): Promise<{ assistant_id: string }>;
}

/** What routing changes on the pending answer. */
export interface AnswerPatch {
  id?: string;
  content?: string;
  provider?: string;
  media?: MediaRecord;
  endedAt?: number;
}

export interface MediaMessage {
  text: string;
  /** Attached images as data URLs. */
  images: readonly string[];
  /** The chosen model's id, or null when none is chosen. */
  model: string | null;
  /** The current conversation, once the send has made one. */
  conversationId: string | null;
}

export interface MediaDeps {
  api: MediaApi;
  cache: MediaCache;
  /** Applies a change to the pending answer (ignored by the caller once it left the thread). */
  update(patch: AnswerPatch): void;
  reloadConversations(): void;
  now?: () => number;
}

function text(v: unknown): string | null {
  return typeof v === 'string' && v !== '' ? v : null;
}

function fields(reply: unknown): Record<string, unknown> {
  return reply !== null && typeof reply === 'object' ? (reply as Record<string, unknown>) : {};
}

/** The reply's media record when it carries content or a text answer, else null. */
function mediaOf(reply: Record<string, unknown>): MediaRecord | null {
  const m = reply.media;
  if (m === null || typeof m !== 'object') {
    return null;
  }
  const r = m as Record<string, unknown>;
  const record: MediaRecord = {};
  for (const key of ['b64', 'mime', 'tipo', 'texto'] as const) {
    const v = text(r[key]);
    if (v !== null) {
      record[key] = v;
    }
  }
  return record;
}

/** Stores the answer with the conversation and the bytes in this browser; silent on failure. */
async function save(msg: MediaMessage, record: MediaRecord, deps: MediaDeps): Promise<void> {
  if (!record.b64 || !msg.conversationId) {
    return;
  }
  try {
    const saved = await deps.api.guardarMedia(
      msg.conversationId,
      msg.text,
      record.tipo ?? 'imagen',
      record.mime ?? 'image/png',
    );
    const id = text(saved?.assistant_id);
    if (!id) {
      return;
    }
    await deps.cache.put(id, record);
    deps.update({ id });
  } catch {
    // The answer stays on screen until the page reloads.
  }
}

/** The image model is the network's own: no choice, or one of its models. */
function understandsImages(model: string | null): boolean {
  return !model || model.startsWith('ruvo-red');
}

/**
 * Takes the message when it is for media and settles the pending answer; returns false when
 * the message should be streamed to the model as usual.
 */
export async function routeMedia(msg: MediaMessage, deps: MediaDeps): Promise<boolean> {
  const now = deps.now ?? Date.now;
  const intent = mediaIntent(msg.text);

  if (understandsImages(msg.model) && msg.images.length > 0) {
    try {
      const reply = fields(
        await deps.api.generarMedia({ prompt: msg.text, imagen: msg.images[0] }),
      );
      const record = mediaOf(reply);
      if (record?.b64) {
        deps.update({ media: record, provider: MEDIA_PROVIDER, endedAt: now() });
        await save(msg, record, deps);
      } else {
        const content =
          record?.texto ?? text(reply.aclarar) ?? text(reply.error) ?? MEDIA_TEXTS.imageNoAnswer;
        deps.update({ content, provider: MEDIA_PROVIDER, endedAt: now() });
      }
    } catch {
      deps.update({ content: MEDIA_TEXTS.imageFailed, provider: 'error', endedAt: now() });
    }
    deps.reloadConversations();
    return true;
  }

  if (intent === 'aclarar') {
    deps.update({ content: MEDIA_TEXTS.ask, provider: MEDIA_PROVIDER, endedAt: now() });
    return true;
  }

  if (intent === 'texto') {
    return false;
  }

  try {
    const reply = fields(await deps.api.generarMedia({ prompt: msg.text, modalidad: intent }));
    const record = mediaOf(reply);
    if (record?.b64) {
      deps.update({ media: record, provider: MEDIA_PROVIDER, endedAt: now() });
      await save(msg, record, deps);
    } else {
      const content = text(reply.error) ?? MEDIA_TEXTS.mediaNoAnswer;
      deps.update({ content, provider: MEDIA_PROVIDER, endedAt: now() });
    }
  } catch {
    deps.update({ content: MEDIA_TEXTS.mediaFailed, provider: 'error', endedAt: now() });
  }
  deps.reloadConversations();
  return true;
}
