import { createContext, useContext, useMemo, useSyncExternalStore } from 'react';
import type { Lang, Lookup } from './i18n';
import type { ThemeChoice } from './theme';
import type { CommandList, Model, Project, User } from './api';
import type { confirmDialog, promptDialog } from './dialogs';
import type { FeatureSet } from './features';

export const VIEW_IDS = [
  'chat',
  'agent',
  'projects',
  'artifacts',
  'scheduled',
  'tasks',
  'red',
  'customize',
  'admin',
] as const;
export type ViewId = (typeof VIEW_IDS)[number];

/** Moments other features react to without sharing their state with the frame. */
export type FrameEvent =
  /** The chat view starts empty, with no current conversation (New, Ctrl+K, sign-out). */
  | 'new-chat'
  | 'new-agent-session'
  /** A "+" menu's "Añadir carpeta": the Code view attaches a folder (from any composer). */
  | 'add-folder'
  /** Someone signed in (the frame has already asked for the account, projects and commands). */
  | 'signed-in'
  | 'signed-out';

/** What the frame holds; components that read it re-render when it changes. */
export interface FrameState {
  view: ViewId;
  lang: Lang;
  t: Lookup;
  theme: ThemeChoice;
  models: Model[];
  model: string | null;
  projectId: string | null;
  projects: Project[];
  /** The `/commands` answer, or null until it arrives. */
  commands: CommandList | null;
  user: User | null;
  accountChecked: boolean;
  /** Replaces the hint row while voice mode runs. */
  voiceHint: string | null;
  railOpen: boolean;
}

/** What the frame does; one object for the page's life, so holding it re-renders nothing. */
export interface FrameActions {
  goTo(view: ViewId): void;
  newChat(): void;
  setLang(lang: Lang): void;
  setTheme(choice: ThemeChoice): void;
  toggleTheme(): void;
  setModel(id: string): void;
  setProjectId(id: string | null): void;
  reloadProjects(): Promise<void>;
  /** Puts a just-created project first in the list, without reading the list again. */
  addProject(project: Project): void;
  reloadCommands(): Promise<void>;
  refreshUser(): Promise<void>;
  signOut(): void;
  openAccount(): void;
  /** One short status line, shown whichever view is open; null clears it. */
  setNotice(text: string | null): void;
  /** Shows a notice for `ms`; clearing it then leaves a newer notice alone. */
  flashNotice(text: string, ms: number): void;
  prompt: typeof promptDialog;
  confirm: typeof confirmDialog;
  /** Replaces a view's composer text (boot's `prompt` value, dictation). */
  setDraft(text: string, view?: ViewId): void;
  setVoiceHint(text: string | null): void;
  setRailOpen(open: boolean): void;
  on(event: FrameEvent, listener: () => void): () => void;
  /** Tells every listener of `event`; features signal one another this way. */
  emit(event: FrameEvent): void;
}

export type FrameServices = FrameState & FrameActions;

export const FrameStateContext = createContext<FrameState | null>(null);
export const FrameActionsContext = createContext<FrameActions | null>(null);
/** The frame's one status line, held apart from its state. */
export interface NoticeStore {
  get(): string | null;
  set(text: string | null): void;
  /** Sets `text`, then clears it after `ms` unless another notice came meanwhile. */
  flash(text: string, ms: number): void;
  subscribe(listener: () => void): () => void;
}

export function createNoticeStore(): NoticeStore {
  let text: string | null = null;
  // Counts the notices set, so that a flash's timer only clears its own.
  let shown = 0;
  const listeners = new Set<() => void>();
  const set = (next: string | null) => {
    shown += 1;
    if (next === text) return;
    text = next;
    for (const l of listeners) l();
  };
  return {
    get: () => text,
    set,
    flash(next, ms) {
      set(next);
      const mine = shown;
      setTimeout(() => {
        if (shown === mine) set(null);
      }, ms);
    },
    subscribe(listener) {
      listeners.add(listener);
      return () => listeners.delete(listener);
    },
  };
}

const NO_NOTICE: NoticeStore = createNoticeStore();
export const NoticeContext = createContext<NoticeStore>(NO_NOTICE);
export const FeaturesContext = createContext<FeatureSet>({});

function need<T>(v: T | null): T {
  if (!v) {
    throw new Error('useFrame outside the frame');
  }
  return v;
}

/** The frame's actions alone: never causes a re-render. */
export function useFrameActions(): FrameActions {
  return need(useContext(FrameActionsContext));
}

export function useFrameState(): FrameState {
  return need(useContext(FrameStateContext));
}

/** State and actions together, for components that need both. */
export function useFrame(): FrameServices {
  const state = useFrameState();
  const actions = useFrameActions();
  return useMemo(() => ({ ...state, ...actions }), [state, actions]);
}

export function useNotice(): string | null {
  const store = useContext(NoticeContext);
  return useSyncExternalStore(store.subscribe, store.get);
}

/** The entries other features gave to one extension point. */
export function useExtensions(point: string): readonly unknown[] {
  return useContext(FeaturesContext).extensions?.[point] ?? EMPTY;
}
const EMPTY: readonly unknown[] = [];

/** The feature set the frame runs with (after merging). */
export function useFeatures(): FeatureSet {
  return useContext(FeaturesContext);
}
