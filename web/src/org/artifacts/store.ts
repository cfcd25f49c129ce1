// The artifact list of this page: memory only, newest first, one selection. The changes are
// pure functions over the state; `ArtifactStore` holds one state for React to subscribe to.

import type { ArtifactKind, ExtractedArtifact } from './extract';

export interface Artifact {
  id: string;
  title: string;
  code: string;
  lang: ArtifactKind;
  /** Earlier `code` values, oldest first; only ever grows. */
  versions?: string[];
}

export interface ArtifactsState {
  items: Artifact[];
  selected: string | null;
}

export const emptyArtifacts: ArtifactsState = { items: [], selected: null };

function addFront(state: ArtifactsState, found: Artifact[]): ArtifactsState {
  if (found.length === 0) {
    return state;
  }
  const known = new Set(state.items.map((a) => a.id));
  const fresh = found.filter((a) => !known.has(a.id));
  return { items: [...fresh, ...state.items], selected: found[0].id };
}

/** After a streamed answer: identifiers from the time it ended; the first becomes selected. */
export function addStreamed(
  state: ArtifactsState,
  found: ExtractedArtifact[],
  now: number,
): ArtifactsState {
  return addFront(
    state,
    found.map((a, i) => ({ ...a, id: `${now}-${i}` })),
  );
}

/**
 * From a message's "view" action: identifiers from the message, so asking twice adds nothing
 * twice; the message's first artifact becomes selected either way.
 */
export function addFromMessage(
  state: ArtifactsState,
  messageId: string,
  found: ExtractedArtifact[],
): ArtifactsState {
  return addFront(
    state,
    found.map((a, i) => ({ ...a, id: `${messageId}-${i}` })),
  );
}

export function select(state: ArtifactsState, id: string | null): ArtifactsState {
  return { ...state, selected: id };
}

function replaceCode(state: ArtifactsState, id: string, next: (a: Artifact) => string | null) {
  return {
    ...state,
    items: state.items.map((a) => {
      const code = a.id === id ? next(a) : null;
      return code === null ? a : { ...a, code, versions: [...(a.versions ?? []), a.code] };
    }),
  };
}

/** The edited text becomes the code; the code it replaces joins the versions. */
export function applyEdit(state: ArtifactsState, id: string, code: string): ArtifactsState {
  return replaceCode(state, id, () => code);
}

/** Version `k` (from 1) becomes the code; the code it replaces joins the versions too. */
export function restoreVersion(state: ArtifactsState, id: string, k: number): ArtifactsState {
  return replaceCode(state, id, (a) => a.versions?.[k - 1] ?? null);
}

/** Holds one state and tells subscribers when it changes (for `useSyncExternalStore`). */
export class ArtifactStore {
  private state: ArtifactsState = emptyArtifacts;
  private readonly listeners = new Set<() => void>();

  getSnapshot = (): ArtifactsState => this.state;

  subscribe = (listener: () => void): (() => void) => {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  };

  update(change: (s: ArtifactsState) => ArtifactsState): void {
    const next = change(this.state);
    if (next !== this.state) {
      this.state = next;
      this.listeners.forEach((l) => l());
    }
  }
}
