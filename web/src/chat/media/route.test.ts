import { describe, expect, it, vi } from 'vitest';
import type { MediaCache, MediaRecord } from './cache';
import { routeMedia, type AnswerPatch, type MediaApi, type MediaMessage } from './route';

const PNG = { b64: 'iVBORw0K', mime: 'image/png', tipo: 'imagen' };
const PHOTO = 'data:image/jpeg;base64,/9j/4AAQ';

interface Run {
  taken: boolean;
  answer: AnswerPatch;
  api: { generarMedia: ReturnType<typeof vi.fn>; guardarMedia: ReturnType<typeof vi.fn> };
  cached: Record<string, MediaRecord>;
  reloads: number;
}

async function run(
  msg: Partial<MediaMessage>,
  reply: unknown,
  opts: { saved?: unknown } = {},
): Promise<Run> {
  const api = {
    generarMedia: vi.fn(async () => {
      if (reply instanceof Error) throw reply;
      return reply as Record<string, unknown>;
    }),
    guardarMedia: vi.fn(async () => {
      if (opts.saved instanceof Error) throw opts.saved;
      return (opts.saved ?? { assistant_id: 'srv-7' }) as { assistant_id: string };
    }),
  };
  const cached: Record<string, MediaRecord> = {};
  const cache: MediaCache = {
    get: async () => null,
    put: async (id, r) => {
      cached[id] = r;
    },
  };
  let answer: AnswerPatch = {};
  let reloads = 0;
  const taken = await routeMedia(
    { text: '', images: [], model: null, conversationId: 'c1', ...msg },
    {
      api: api as unknown as MediaApi,
      cache,
      update: (p) => (answer = { ...answer, ...p }),
      reloadConversations: () => reloads++,
      now: () => 42,
    },
  );
  return { taken, answer, api, cached, reloads };
}

describe('media routing: image understanding', () => {
  it.each([
    [{ media: PNG }, { media: PNG, provider: 'ruvo Red', id: 'srv-7' }],
    [
      { media: { texto: 'Un gato naranja.' } },
      { content: 'Un gato naranja.', provider: 'ruvo Red' },
    ],
    [
      { aclarar: '¿Qué parte?', error: 'x' },
      { content: '¿Qué parte?', provider: 'ruvo Red' },
    ],
    [
      { error: 'Imagen demasiado grande' },
      { content: 'Imagen demasiado grande', provider: 'ruvo Red' },
    ],
    [{}, { content: 'No pude procesar la imagen.', provider: 'ruvo Red' }],
    [null, { content: 'No pude procesar la imagen.', provider: 'ruvo Red' }],
    [new Error('503'), { content: 'No pude procesar la imagen ahora mismo.', provider: 'error' }],
  ])('reply %j', async (reply, want) => {
    const r = await run(
      { text: 'genera un resumen', images: [PHOTO, 'data:image/png;base64,x'] },
      reply,
    );
    expect(r.taken).toBe(true);
    expect(r.api.generarMedia).toHaveBeenCalledWith({ prompt: 'genera un resumen', imagen: PHOTO });
    expect(r.answer).toEqual({ ...want, endedAt: 42 });
    expect(r.reloads).toBe(1);
  });

  it.each([
    [null, true],
    ['ruvo-red/llama-8b', true],
    ['gpt-4o', false],
    ['local-ruvo-red', false],
  ])('with model %j an attached photo goes to the network: %s', async (model, network) => {
    const r = await run({ text: '¿Qué ves?', images: [PHOTO], model }, { media: { texto: 'ok' } });
    expect(r.taken).toBe(network);
    expect(r.api.generarMedia).toHaveBeenCalledTimes(network ? 1 : 0);
  });
});

describe('media routing: generation', () => {
  it('asks back without sending anything when only a generation phrase is present', async () => {
    const r = await run({ text: 'genera un resumen' }, {});
    expect(r).toMatchObject({ taken: true, reloads: 0 });
    expect(r.answer).toMatchObject({
      content:
        '¿Qué quieres que genere: una imagen, un vídeo, audio (voz) o música? Dímelo y lo hago.',
      provider: 'ruvo Red',
    });
    expect(r.api.generarMedia).not.toHaveBeenCalled();
  });

  it('leaves ordinary text to the model, even with a photo for another model', async () => {
    const r = await run({ text: 'Resume este texto', images: [PHOTO], model: 'gpt-4o' }, {});
    expect(r.taken).toBe(false);
    expect(r.answer).toEqual({});
    expect(r.api.generarMedia).not.toHaveBeenCalled();
  });

  it.each([
    [{ media: PNG }, { media: PNG, provider: 'ruvo Red', id: 'srv-7' }],
    [
      { media: { texto: 'no' }, error: 'Sin nodos de vídeo' },
      { content: 'Sin nodos de vídeo', provider: 'ruvo Red' },
    ],
    [{ aclarar: 'ignored' }, { content: 'No pude generar el medio.', provider: 'ruvo Red' }],
    [new Error('down'), { content: 'No pude generar el medio ahora mismo.', provider: 'error' }],
  ])('reply %j', async (reply, want) => {
    const r = await run({ text: 'Un vídeo de olas', model: 'gpt-4o' }, reply);
    expect(r.api.generarMedia).toHaveBeenCalledWith({
      prompt: 'Un vídeo de olas',
      modalidad: 'video',
    });
    expect(r.answer).toEqual({ ...want, endedAt: 42 });
    expect(r.reloads).toBe(1);
  });

  it('saves with default kind and type, caches under the new id, then renames the answer', async () => {
    const r = await run({ text: 'Hazme un logo para mi tienda' }, { media: { b64: 'AAAA' } });
    expect(r.api.generarMedia).toHaveBeenCalledWith({
      prompt: 'Hazme un logo para mi tienda',
      modalidad: 'imagen',
    });
    expect(r.api.guardarMedia).toHaveBeenCalledWith(
      'c1',
      'Hazme un logo para mi tienda',
      'imagen',
      'image/png',
    );
    expect(r.cached).toEqual({ 'srv-7': { b64: 'AAAA' } });
    expect(r.answer.id).toBe('srv-7');
  });

  it.each([
    ['no conversation', { conversationId: null }, {}],
    ['a refused save', {}, { saved: new Error('403') }],
    ['a reply without an id', {}, { saved: {} }],
  ])('keeps the media on screen after %s', async (_, msg, opts) => {
    const r = await run({ text: 'una foto del mar', ...msg }, { media: PNG }, opts);
    expect(r.answer).toEqual({ media: PNG, provider: 'ruvo Red', endedAt: 42 });
    expect(r.cached).toEqual({});
    expect(r.reloads).toBe(1);
  });
});
