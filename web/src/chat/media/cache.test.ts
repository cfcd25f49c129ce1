import { IDBFactory } from 'fake-indexeddb';
import { describe, expect, it, vi } from 'vitest';
import { indexedDbMediaCache, restoreMedia, type MediaCache } from './cache';

const png = { b64: 'iVBORw0KGgo=', mime: 'image/png', tipo: 'imagen' };

function openAt(factory: IDBFactory, version: number, stores: string[]): Promise<void> {
  return new Promise((resolve, reject) => {
    const req = factory.open('ruvo-media', version);
    req.onupgradeneeded = () => stores.forEach((s) => req.result.createObjectStore(s));
    req.onsuccess = () => {
      req.result.close();
      resolve();
    };
    req.onerror = () => reject(req.error);
  });
}

describe('media cache', () => {
  it('keeps records across page loads in database ruvo-media, store media', async () => {
    const factory = new IDBFactory();
    await indexedDbMediaCache(factory).put('m1', png);
    const later = indexedDbMediaCache(factory);
    expect(await later.get('m1')).toEqual(png);
    expect(await later.get('m2')).toBeNull();

    const tx = await new Promise<IDBDatabase>((resolve) => {
      const req = factory.open('ruvo-media');
      req.onsuccess = () => resolve(req.result);
    });
    expect([tx.version, [...tx.objectStoreNames]]).toEqual([1, ['media']]);
    tx.close();
  });

  it.each([
    ['a newer database version', (f: IDBFactory) => openAt(f, 2, ['media'])],
    ['a database without the store', (f: IDBFactory) => openAt(f, 1, [])],
    [
      'a browser that refuses storage',
      (f: IDBFactory) => {
        vi.spyOn(f, 'open').mockImplementation(() => {
          throw new DOMException('denied', 'SecurityError');
        });
        return Promise.resolve();
      },
    ],
  ])('fails silently with %s', async (_, prepare) => {
    const factory = new IDBFactory();
    await prepare(factory);
    const cache = indexedDbMediaCache(factory);
    await expect(cache.put('m1', png)).resolves.toBeUndefined();
    await expect(cache.get('m1')).resolves.toBeNull();
  });
});

describe('restoreMedia', () => {
  it('brings back cached bytes for media messages only, in order', async () => {
    const records: Record<string, object> = { a: png, b: { mime: 'image/png' } };
    const asked: string[] = [];
    const cache: MediaCache = {
      get: async (id) => {
        asked.push(id);
        return (records[id] as never) ?? null;
      },
      put: async () => {},
    };
    const stored = 'El archivo solo vive en el navegador que lo generó.';
    const messages = [
      { id: 'u', role: 'user', content: 'logo' },
      { id: 'a', role: 'assistant', content: stored, media: true },
      { id: 'b', role: 'assistant', content: stored, media: true },
      { id: 'c', role: 'assistant', content: stored, media: true },
    ];
    const out = await restoreMedia(messages, cache);
    expect(asked).toEqual(['a', 'b', 'c']);
    expect(out[1]).toEqual({ id: 'a', role: 'assistant', content: '', media: png });
    expect(out.slice(2)).toEqual(messages.slice(2));
    expect(out[0]).toBe(messages[0]);
  });
});
