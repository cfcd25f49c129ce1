// The one way the page fetches a chunk of its own: once, shared by every caller, and tried
// again on the next call after a failure (offline with no cached copy), never stuck failed.

/** Wraps a dynamic import so it runs once; a rejected load is forgotten. */
export function loadOnce<T>(load: () => Promise<T>): () => Promise<T> {
  let loading: Promise<T> | null = null;
  return () =>
    (loading ??= load().catch((e: unknown) => {
      loading = null;
      throw e;
    }));
}
