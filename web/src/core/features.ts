// How feature folders plug into the frame, and how several of them are combined. Features
// never replace one another's entries: combining two that claim the same place fails at start.
import type { ComponentType, KeyboardEvent as ReactKeyboardEvent } from 'react';
import type { Lookup, TextKey } from './i18n';
import type { ViewId } from './frame-context';

/** Settings sections whose content other features supply. */
export type SettingsSlot =
  'memory' | 'agents' | 'commands' | 'connectors' | 'team' | 'knowledge' | 'data';

/**
 * Where top-bar items stand, left to right, whatever order the features are listed in.
 * A feature with an item between two of these picks a number between theirs.
 */
export const TOP_BAR_ORDER = {
  folder: 100,
  running: 200,
  shareExport: 300,
  model: 400,
} as const;

export interface TopBarItem {
  id: string;
  order: number;
  /** Decides by itself when it shows (view, state). */
  C: ComponentType;
}

export interface ImageAttachment {
  name: string;
  url: string;
}
export interface FileAttachment {
  name: string;
  /** Base64, without the data-URL prefix. */
  data: string;
}

/** What the composer hands to its view on submit. */
export interface ComposerMessage {
  text: string;
  images: ImageAttachment[];
  files: FileAttachment[];
}

/** One view's composer: the core draws it, the view says how it behaves. */
export interface ComposerConfig {
  placeholder: TextKey;
  /** The file chooser's filter; without it the view takes no attachments and has no plus menu. */
  accept?: string;
  /** Whether files pasted into the field or dropped on it are taken. */
  pasteDrop: boolean;
  /** While busy: 'queue' still hands the message over (the view queues it), 'hold' ignores it. */
  whileBusy: 'queue' | 'hold';
  /** Whether the hint row shows the "/" entry. */
  slashHint: boolean;
  submit(message: ComposerMessage): void | Promise<void>;
  /** What the Stop button does while busy. */
  stop?(): void;
}

export interface ComposerHookProps {
  view: ViewId;
  text: string;
  setText(text: string): void;
}

/**
 * Plugs into every composer (the slash-command menu, templates). Hooks run in the order the
 * features are listed.
 */
export interface ComposerHook {
  id: string;
  /** Shown above the field; renders nothing when it has nothing to show. */
  Popup?: ComponentType<ComposerHookProps>;
  /** Sees each key in the field before the composer; true when it used the key. */
  onKeyDown?(e: ReactKeyboardEvent<HTMLTextAreaElement>, ctx: ComposerHookProps): boolean;
  /**
   * Runs before the view's submit with the trimmed text: answers the text to send (expanded
   * or unchanged), or null when the hook took the message itself (a client command).
   */
  beforeSubmit?(text: string, view: ViewId): string | null;
}

export interface AttachRowProps {
  view: ViewId;
  /** Closes the attach menu (and returns focus to its button). */
  close(): void;
  t: Lookup;
}

/** A row of the composer's attach menu (render a `MenuItem`). */
export interface AttachRow {
  id: string;
  order: number;
  /** The views whose menu shows it; all views with attachments when absent. */
  views?: ViewId[];
  C: ComponentType<AttachRowProps>;
}

/**
 * What a feature plugs into the frame. Each component reads the frame through `useFrame`.
 * Combine several with `mergeFeatures`.
 */
export interface FeatureSet {
  /** Bodies of the views; a view without one shows an empty body. */
  views?: Partial<Record<ViewId, ComponentType>>;
  /** The top bar's title of a view, when its owner knows better than the view's label. */
  titles?: Partial<Record<ViewId, ComponentType>>;
  /** The composer of a view; only views with one show the composer and the hint row. */
  composers?: Partial<Record<ViewId, ComposerConfig>>;
  composerHooks?: ComposerHook[];
  attachRows?: AttachRow[];
  /** Stands at the right of the hint row in the chat view (the context chip). */
  hintAside?: ComponentType;
  /** The conversation list with its search (mark the search field `data-rail-search`). */
  railList?: ComponentType;
  /** Above the user button: the update banner and the installed version. */
  railFoot?: ComponentType;
  /** Top-bar items after the title, placed by their `order`. */
  topBar?: TopBarItem[];
  /** At the end of the account dialog (the desktop update panel). */
  accountPanel?: ComponentType;
  settings?: Partial<Record<SettingsSlot, ComponentType>>;
  /**
   * Timers, polls and listeners, rendered with the frame. Their requests belong in passive
   * effects (`useEffect`): those run after the frame's boot requests are out.
   */
  background?: ComponentType[];
  /**
   * Entries for another feature's extension points, by point name; the owning feature
   * exports a typed helper that fills this, and reads it back with `useExtensions`.
   */
  extensions?: Record<string, readonly unknown[]>;
}

const SINGLE_SLOTS = ['hintAside', 'railList', 'railFoot', 'accountPanel'] as const;
const RECORDS = ['views', 'titles', 'composers', 'settings'] as const;

function byId<T extends { id: string }>(what: string, items: T[]): T[] {
  const seen = new Set<string>();
  for (const item of items) {
    if (seen.has(item.id)) {
      throw new Error(`two features supply the ${what} "${item.id}"`);
    }
    seen.add(item.id);
  }
  return items;
}

/**
 * Combines feature sets: lists are concatenated (top-bar items then sorted by their order),
 * records merged. A view, title, composer, settings section, single slot, top-bar item,
 * composer hook or attach row claimed twice is an error, never a silent replacement.
 */
export function mergeFeatures(...sets: FeatureSet[]): FeatureSet {
  const out: FeatureSet = {};
  for (const set of sets) {
    for (const key of RECORDS) {
      const from = set[key] as Record<string, unknown> | undefined;
      if (!from) continue;
      const into = (out[key] ?? {}) as Record<string, unknown>;
      for (const [name, value] of Object.entries(from)) {
        if (value === undefined) continue;
        if (name in into) {
          throw new Error(`two features supply ${key}.${name}`);
        }
        into[name] = value;
      }
      (out as Record<string, unknown>)[key] = into;
    }
    for (const key of SINGLE_SLOTS) {
      if (!set[key]) continue;
      if (out[key]) {
        throw new Error(`two features supply the ${key} slot`);
      }
      out[key] = set[key];
    }
    if (set.topBar) out.topBar = [...(out.topBar ?? []), ...set.topBar];
    if (set.composerHooks) out.composerHooks = [...(out.composerHooks ?? []), ...set.composerHooks];
    if (set.attachRows) out.attachRows = [...(out.attachRows ?? []), ...set.attachRows];
    if (set.background) out.background = [...(out.background ?? []), ...set.background];
    if (set.extensions) {
      const ext: Record<string, readonly unknown[]> = { ...(out.extensions ?? {}) };
      for (const [point, entries] of Object.entries(set.extensions)) {
        ext[point] = [...(ext[point] ?? []), ...entries];
      }
      out.extensions = ext;
    }
  }
  if (out.topBar) out.topBar = sortedTopBar(out.topBar);
  if (out.composerHooks) byId('composer hook', out.composerHooks);
  if (out.attachRows) out.attachRows = byId('attach row', out.attachRows).sort(byOrder);
  return out;
}

const byOrder = (a: { order: number }, b: { order: number }) => a.order - b.order;

/** Top-bar items left to right by their declared order (stable for equal orders). */
export function sortedTopBar(items: TopBarItem[]): TopBarItem[] {
  return byId('top-bar item', [...items]).sort(byOrder);
}
