// The one busy flag of the page: a chat answer, an agent run or a voice turn sets it, and
// every composer, Send/Stop button and edit control follows it.
import { useSyncExternalStore } from 'react';

export interface BusyFlag {
  get(): boolean;
  set(busy: boolean): void;
  subscribe(listener: () => void): () => void;
}

export function createBusyFlag(): BusyFlag {
  let value = false;
  const listeners = new Set<() => void>();
  return {
    get: () => value,
    set(next) {
      if (next === value) return;
      value = next;
      for (const l of listeners) l();
    },
    subscribe(listener) {
      listeners.add(listener);
      return () => listeners.delete(listener);
    },
  };
}

/** The page's flag. */
export const busy: BusyFlag = createBusyFlag();

export function useBusy(flag: BusyFlag = busy): boolean {
  return useSyncExternalStore(flag.subscribe, flag.get);
}
