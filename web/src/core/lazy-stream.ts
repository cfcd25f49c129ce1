// The streamed-answer calls as the rest of the page sees them: the reading loop and its decoder
// are only needed once something is sent, so they are a chunk of their own, fetched on the
// first call (or earlier, when the page is idle: `preloadStream`).
import type * as Stream from './stream';

export type { AgentRunRequest, StreamEvent, StreamRequest } from './stream';

let loading: Promise<typeof Stream> | null = null;

/** Fetches the streaming code once; a failed fetch is tried again on the next call. */
export function preloadStream(): Promise<typeof Stream> {
  loading ??= import('./stream').catch((e: unknown) => {
    loading = null;
    throw e;
  });
  return loading;
}

export const stream: typeof Stream.stream = (...args) =>
  preloadStream().then((m) => m.stream(...args));

export const editMessage: typeof Stream.editMessage = (...args) =>
  preloadStream().then((m) => m.editMessage(...args));

export const regenerate: typeof Stream.regenerate = (...args) =>
  preloadStream().then((m) => m.regenerate(...args));

export const runAgent: typeof Stream.runAgent = (...args) =>
  preloadStream().then((m) => m.runAgent(...args));
