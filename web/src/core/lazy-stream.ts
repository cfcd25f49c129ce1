// The streamed-answer calls as the rest of the page sees them: the reading loop and its decoder
// are only needed once something is sent, so they are a chunk of their own, fetched on the
// first call (or earlier, when the page is idle: `preloadStream`).
import { loadOnce } from './load-once';
import type * as Stream from './stream';

export type { AgentRunRequest, StreamEvent, StreamRequest } from './stream';

/** Fetches the streaming code once; a failed fetch is tried again on the next call. */
export const preloadStream = loadOnce(() => import('./stream'));

export const stream: typeof Stream.stream = (...args) =>
  preloadStream().then((m) => m.stream(...args));

export const editMessage: typeof Stream.editMessage = (...args) =>
  preloadStream().then((m) => m.editMessage(...args));

export const regenerate: typeof Stream.regenerate = (...args) =>
  preloadStream().then((m) => m.regenerate(...args));

export const runAgent: typeof Stream.runAgent = (...args) =>
  preloadStream().then((m) => m.runAgent(...args));
