// Each view's composer keeps its text and attachments while the page lives, so leaving a view
// and coming back loses nothing.
import { useSyncExternalStore } from 'react';
import type { FileAttachment, ImageAttachment } from './features';
import type { ViewId } from './frame-context';

export interface ComposerDraft {
  text: string;
  images: ImageAttachment[];
  files: FileAttachment[];
}

const EMPTY: ComposerDraft = { text: '', images: [], files: [] };

export interface ComposerStore {
  get(view: ViewId): ComposerDraft;
  update(view: ViewId, patch: (d: ComposerDraft) => Partial<ComposerDraft>): void;
  subscribe(listener: () => void): () => void;
}

export function createComposerStore(): ComposerStore {
  let drafts: Partial<Record<ViewId, ComposerDraft>> = {};
  const listeners = new Set<() => void>();
  return {
    get: (view) => drafts[view] ?? EMPTY,
    update(view, patch) {
      const cur = drafts[view] ?? EMPTY;
      drafts = { ...drafts, [view]: { ...cur, ...patch(cur) } };
      for (const l of listeners) l();
    },
    subscribe(listener) {
      listeners.add(listener);
      return () => listeners.delete(listener);
    },
  };
}

export function useComposerDraft(store: ComposerStore, view: ViewId): ComposerDraft {
  return useSyncExternalStore(store.subscribe, () => store.get(view));
}
