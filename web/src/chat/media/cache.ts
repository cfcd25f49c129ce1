// The bytes of media answers live only in this browser: the server keeps the prompt and the
// kind, not the file. Nothing here may break a conversation, so every failure reads as "not
// cached" and every write that fails is forgotten.

/** A media answer as the network returns it and as the cache keeps it. */
export interface MediaRecord {
  b64?: string;
  mime?: string;
  tipo?: string;
  texto?: string;
}

export interface MediaCache {
  get(id: string): Promise<MediaRecord | null>;
  put(id: string, record: MediaRecord): Promise<void>;
}

const DB_NAME = 'ruvo-media';
const DB_VERSION = 1;
const STORE = 'media';

function request<T>(req: IDBRequest<T>): Promise<T> {
  return new Promise((resolve, reject) => {
    req.onsuccess = () => resolve(req.result);
    req.onerror = () => reject(req.error);
  });
}

/** The cache in IndexedDB; `factory` is the browser's unless a test brings its own. */
export function indexedDbMediaCache(factory?: IDBFactory): MediaCache {
  let db: Promise<IDBDatabase> | null = null;

  const open = (): Promise<IDBDatabase> => {
    if (!db) {
      db = new Promise<IDBDatabase>((resolve, reject) => {
        const idb = factory ?? globalThis.indexedDB;
        if (!idb) {
          reject(new Error('no IndexedDB'));
          return;
        }
        const req = idb.open(DB_NAME, DB_VERSION);
        req.onupgradeneeded = () => {
          if (!req.result.objectStoreNames.contains(STORE)) {
            req.result.createObjectStore(STORE);
          }
        };
        req.onsuccess = () => {
          const conn = req.result;
          // Another tab upgrading the database must not wait on this one.
          conn.onversionchange = () => {
            conn.close();
            db = null;
          };
          resolve(conn);
        };
        req.onerror = () => reject(req.error);
        req.onblocked = () => reject(new Error('blocked'));
      });
      // A failed open is tried again next time rather than remembered.
      db.catch(() => {
        db = null;
      });
    }
    return db;
  };

  return {
    async get(id) {
      try {
        const conn = await open();
        const value: unknown = await request(
          conn.transaction(STORE, 'readonly').objectStore(STORE).get(id),
        );
        return value !== null && typeof value === 'object' ? (value as MediaRecord) : null;
      } catch {
        return null;
      }
    },
    async put(id, record) {
      try {
        const conn = await open();
        const tx = conn.transaction(STORE, 'readwrite');
        tx.objectStore(STORE).put(record, id);
        await new Promise<void>((resolve, reject) => {
          tx.oncomplete = () => resolve();
          tx.onerror = () => reject(tx.error);
          tx.onabort = () => reject(tx.error);
        });
      } catch {
        // The answer stays on screen; only a reload will lose it.
      }
    },
  };
}

interface WithMedia {
  id: string;
  content: string;
  media?: unknown;
}

/**
 * After a conversation loads: each message marked as media gets its bytes back from this
 * browser, and then shows them instead of the stored sentence. Looked up one by one, in order.
 */
export async function restoreMedia<M extends WithMedia>(
  messages: readonly M[],
  cache: MediaCache,
): Promise<M[]> {
  const out: M[] = [];
  for (const m of messages) {
    const record = m.media ? await cache.get(m.id) : null;
    out.push(
      record && typeof record.b64 === 'string' && record.b64
        ? { ...m, media: record, content: '' }
        : m,
    );
  }
  return out;
}
