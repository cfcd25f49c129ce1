import { createContext, useContext, type ComponentType } from 'react';
import type { Lang, Lookup } from './i18n';
import type { ThemeChoice } from './theme';
import type { Model, Project, User } from './api';
import type { confirmDialog, promptDialog } from './dialogs';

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
export type FrameEvent = 'new-chat' | 'new-agent-session';

/** What the frame offers every feature view (read it with `useFrame`). */
export interface FrameServices {
  view: ViewId;
  goTo(view: ViewId): void;
  newChat(): void;

  lang: Lang;
  setLang(lang: Lang): void;
  t: Lookup;

  theme: ThemeChoice;
  setTheme(choice: ThemeChoice): void;
  toggleTheme(): void;

  models: Model[];
  model: string | null;
  setModel(id: string): void;

  conversationId: string | null;
  setConversationId(id: string | null): void;
  /** Shown in the top bar of the chat view; the chat feature keeps it current. */
  conversationTitle: string | null;
  setConversationTitle(title: string | null): void;

  projectId: string | null;
  setProjectId(id: string | null): void;
  projects: Project[];
  reloadProjects(): Promise<void>;
  /** The `/commands` answer, or null until it arrives. */
  commands: Record<string, unknown> | null;
  reloadCommands(): Promise<void>;

  user: User | null;
  accountChecked: boolean;
  refreshUser(): Promise<void>;
  signOut(): void;
  openAccount(): void;

  notice: string | null;
  setNotice(text: string | null): void;
  prompt: typeof promptDialog;
  confirm: typeof confirmDialog;

  /** Composer text; prefilled from the `prompt` query value at boot. */
  draft: string;
  setDraft(text: string): void;
  /** Replaces the hint row while voice mode runs. */
  voiceHint: string | null;
  setVoiceHint(text: string | null): void;

  railOpen: boolean;
  setRailOpen(open: boolean): void;

  on(event: FrameEvent, listener: () => void): () => void;
}

export const FrameContext = createContext<FrameServices | null>(null);

export function useFrame(): FrameServices {
  const f = useContext(FrameContext);
  if (!f) {
    throw new Error('useFrame outside the frame');
  }
  return f;
}

/** Settings sections whose content other features supply. */
export type SettingsSlot =
  'memory' | 'agents' | 'commands' | 'connectors' | 'team' | 'knowledge' | 'data';

/**
 * How feature folders plug into the frame. Each entry is a component that reads the frame
 * through `useFrame`; `src/features.tsx` lists them.
 */
export interface FeatureSet {
  /** Bodies of the views; a view without one shows an empty body. */
  views?: Partial<Record<ViewId, ComponentType>>;
  /** The composer, shown in the chat, Code and tasks views above the hint row. */
  composer?: ComponentType;
  /** Stands at the right of the hint row in the chat view (the context chip). */
  hintAside?: ComponentType;
  /** The conversation list with its search (mark the search field `data-rail-search`). */
  railList?: ComponentType;
  /** Above the user button: the update banner and the installed version. */
  railFoot?: ComponentType;
  /** Top bar items after the title, in order; each decides when it shows. */
  topBar?: ComponentType[];
  /** At the end of the account dialog (the desktop update panel). */
  accountPanel?: ComponentType;
  settings?: Partial<Record<SettingsSlot, ComponentType>>;
  /** Rendered once the frame's own boot requests are out (timers, polls, listeners). */
  background?: ComponentType[];
}
