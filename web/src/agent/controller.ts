// The Code view's state and what changes it: the transcript and its runs, the workspace as
// the local backend reports it, the file list and preview, the agent's changes with their
// diff and revert, and one-time approvals. Views subscribe and render; every request and
// every rule lives here. One controller for the page, like the chat's.
import {
  api,
  busy as pageBusy,
  fill,
  isDesktop,
  runAgent,
  type BusyFlag,
  type FrameActions,
  type ImageAttachment,
  type Lookup,
} from '../core';
import { loadFolderChooser } from '../host';
import { readRecent, recordRecent, RECENT_KEY, runBody, userItemText } from './run';
import {
  applyAgentEvent,
  isBlocked,
  ITEMS_KEY,
  loadItems,
  saveItems,
  type AgentItem,
  type ToolItem,
} from './transcript';

/** The workspace as the local backend holds it; the front-end only mirrors it. */
export interface Workspace {
  connected: boolean;
  path: string;
  name: string;
  can_connect: boolean;
}

export interface FileEntry {
  name: string;
  path: string;
  type: string;
}

export interface AgentChange {
  id: string;
  action: string;
  path: string;
}

export interface DiffWindow {
  path: string;
  diff: string;
}

export interface AgentState {
  items: AgentItem[];
  /** The last heartbeat, or null. */
  activity: string | null;
  /** Null while the state cannot be read: every folder control is hidden then. */
  workspace: Workspace | null;
  entries: FileEntry[];
  preview: { path: string; content: string } | null;
  changes: AgentChange[];
  /** The change block's note (a revert's outcome, a failed diff); stays until replaced. */
  note: string | null;
  diff: DiffWindow | null;
  /** Blocked tool items approved in this page; after a reload the button is offered again. */
  approved: ReadonlySet<ToolItem>;
}

/** What the controller needs from the frame. */
export interface AgentLink {
  t: Lookup;
  model: string | null;
  prompt: FrameActions['prompt'];
  confirm: FrameActions['confirm'];
  flashNotice: FrameActions['flashNotice'];
}

export const STOPPED = '⏹ Detenido por ti. Dime cómo seguimos.';
const PATH_PLACEHOLDER = 'C:/Users/you/project';
const CONNECT_ERROR_CHARS = 120;
const NOTICE_MS = 6000;
const RESET_NOTICE_MS = 4000;

const str = (v: unknown): string => (typeof v === 'string' ? v : '');
const isRecord = (v: unknown): v is Record<string, unknown> =>
  typeof v === 'object' && v !== null && !Array.isArray(v);

function isAbort(e: unknown): boolean {
  return isRecord(e) && e.name === 'AbortError';
}

function workspaceOf(r: unknown): Workspace | null {
  if (!isRecord(r)) return null;
  return {
    connected: r.connected === true,
    path: str(r.path),
    name: str(r.name),
    can_connect: r.can_connect === true,
  };
}

function entriesOf(list: unknown): FileEntry[] {
  if (!Array.isArray(list)) return [];
  return list.filter(isRecord).map((e) => ({
    name: str(e.name),
    path: str(e.path),
    type: str(e.type),
  }));
}

function changesOf(r: unknown): AgentChange[] | null {
  if (!isRecord(r) || !Array.isArray(r.changes)) return null;
  return r.changes.filter(isRecord).map((c) => ({
    id: String(c.id ?? ''),
    action: str(c.action),
    path: str(c.path),
  }));
}

function storage(): Storage | null {
  try {
    return window.localStorage;
  } catch {
    return null;
  }
}

export class AgentController {
  private state: AgentState;
  private readonly listeners = new Set<() => void>();
  private link: AgentLink | null = null;
  private abort: AbortController | null = null;
  /** The transcript length at the last change-list read; -1 before the first. */
  private changesReadAt = -1;

  constructor(private readonly busyFlag: BusyFlag = pageBusy) {
    this.state = {
      items: loadItems(storage()?.getItem(ITEMS_KEY) ?? null),
      activity: null,
      workspace: null,
      entries: [],
      preview: null,
      changes: [],
      note: null,
      diff: null,
      approved: new Set(),
    };
  }

  readonly subscribe = (listener: () => void): (() => void) => {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  };

  readonly getState = (): AgentState => this.state;

  connect(link: AgentLink): void {
    this.link = link;
  }

  private set(patch: Partial<AgentState>): void {
    const before = this.state.items;
    this.state = { ...this.state, ...patch };
    if (this.state.items !== before) {
      const s = storage();
      if (s) saveItems(s, this.state.items);
    }
    for (const l of this.listeners) l();
    if (this.state.items.length !== this.changesReadAt) {
      void this.readChanges();
    }
  }

  private get t(): Lookup {
    const link = this.link;
    return link ? link.t : (key) => key;
  }

  // ---- workspace and files -------------------------------------------------------------

  /** Everything the view shows on entering: state, listing, changes. */
  async enter(): Promise<void> {
    this.changesReadAt = -1;
    await Promise.all([this.readWorkspace(), this.readListing(), this.readChanges()]);
  }

  async readWorkspace(): Promise<void> {
    let next: Workspace | null = null;
    try {
      next = workspaceOf(await api.getWorkspace());
    } catch {
      next = null;
    }
    this.set({ workspace: next });
  }

  async readListing(): Promise<void> {
    let next: FileEntry[] = [];
    try {
      next = entriesOf(await api.listFiles(''));
    } catch {
      next = [];
    }
    this.set({ entries: next });
  }

  recentFolders(): string[] {
    return readRecent(storage()?.getItem(RECENT_KEY) ?? null);
  }

  /**
   * Attaches a folder: the given one (a recent folder), else the one the native chooser or
   * the prompt gives. Cancelling the chooser ends everything; only a failing chooser falls
   * back to the prompt.
   */
  async attach(path?: string): Promise<void> {
    let chosen = path;
    if (chosen === undefined && isDesktop()) {
      try {
        const chooser = await loadFolderChooser();
        const picked = await chooser.chooseProjectFolder();
        if (picked === null) return;
        chosen = picked;
      } catch {
        chosen = undefined;
      }
    }
    if (chosen === undefined) {
      const link = this.link;
      if (!link) return;
      const ws = this.state.workspace;
      const answer = await link.prompt(
        this.t('workspace.pathPrompt'),
        ws?.connected ? ws.path : '',
        PATH_PLACEHOLDER,
      );
      if (!answer) return;
      chosen = answer;
    }
    const trimmed = chosen.trim();
    if (!trimmed) return;
    try {
      await api.connectWorkspace(trimmed);
    } catch (e) {
      this.notice(
        fill(this.t('common.connectionError'), {
          error: String(e).slice(0, CONNECT_ERROR_CHARS),
        }),
        NOTICE_MS,
      );
      return;
    }
    const s = storage();
    try {
      s?.setItem(RECENT_KEY, JSON.stringify(recordRecent(this.recentFolders(), trimmed)));
    } catch {
      // A full storage only loses the recent list.
    }
    await Promise.all([this.readWorkspace(), this.readListing()]);
  }

  async detach(): Promise<void> {
    try {
      await api.disconnectWorkspace();
    } catch {
      return;
    }
    await Promise.all([this.readWorkspace(), this.readListing()]);
  }

  async openPreview(entry: FileEntry): Promise<void> {
    if (entry.type !== 'file') return;
    try {
      const r = await api.readFile(entry.path);
      this.set({ preview: { path: str(r.path), content: str(r.content) } });
    } catch {
      // An earlier preview stays open.
    }
  }

  closePreview(): void {
    this.set({ preview: null });
  }

  // ---- runs ---------------------------------------------------------------------------------

  get busy(): boolean {
    return this.busyFlag.get();
  }

  /** The composer's send: held while anything is busy (no queue in the Code view). */
  async submit(text: string, images: ImageAttachment[]): Promise<void> {
    if (this.busyFlag.get()) return;
    if (!text.trim() && images.length === 0) return;
    this.busyFlag.set(true);
    try {
      await this.run(text, images);
    } finally {
      this.busyFlag.set(false);
    }
  }

  private async run(text: string, images: ImageAttachment[]): Promise<void> {
    const urls = images.map((i) => i.url);
    const model = this.link?.model ?? undefined;
    const body = runBody(this.state.items, text, urls, model || undefined);
    const controller = new AbortController();
    this.abort = controller;
    this.set({
      items: [...this.state.items, { kind: 'user', text: userItemText(text, urls.length) }],
      activity: null,
    });
    try {
      await runAgent(
        body,
        (event) => {
          if (this.abort !== controller) return;
          const next = applyAgentEvent(
            { items: this.state.items, activity: this.state.activity },
            event,
          );
          if (next.items !== this.state.items || next.activity !== this.state.activity) {
            this.set(next);
          }
        },
        controller.signal,
      );
    } catch (e) {
      const item: AgentItem = isAbort(e)
        ? { kind: 'assistant', text: STOPPED }
        : { kind: 'error', text: String(e) };
      this.set({ items: [...this.state.items, item] });
    } finally {
      if (this.abort === controller) this.abort = null;
      this.set({ activity: null });
      void this.readListing();
    }
  }

  /** The Stop button: ends the running request. */
  stop(): void {
    this.abort?.abort();
  }

  /** A new agent session: the transcript and its stored copy go; nothing is sent. */
  reset(): void {
    try {
      storage()?.removeItem(ITEMS_KEY);
    } catch {
      // Nothing stored to remove.
    }
    this.state = { ...this.state, items: [], activity: null, approved: new Set() };
    for (const l of this.listeners) l();
    void this.readChanges();
  }

  /** The bin button: asks first. */
  async confirmReset(): Promise<void> {
    const link = this.link;
    if (!link) return;
    if (await link.confirm(this.t('agent.resetConfirm'), true)) this.reset();
  }

  /** The `/clear` command typed in the Code view. */
  resetWithNotice(): void {
    this.reset();
    this.notice(this.t('commands.agentReset'), RESET_NOTICE_MS);
  }

  // ---- approvals ----------------------------------------------------------------------------

  async approve(item: AgentItem): Promise<void> {
    if (!isBlocked(item)) return;
    try {
      await api.approveCommand(item.input.command as string);
    } catch {
      return;
    }
    const approved = new Set(this.state.approved);
    approved.add(item);
    this.set({ approved });
  }

  // ---- change list ------------------------------------------------------------------------

  async readChanges(): Promise<void> {
    this.changesReadAt = this.state.items.length;
    let list: AgentChange[] | null = null;
    try {
      list = changesOf(await api.listChanges());
    } catch {
      list = null;
    }
    // Reads may cross during a run; each answer that arrives replaces the list.
    if (list) this.set({ changes: list });
  }

  async showDiff(change: AgentChange): Promise<void> {
    try {
      const r = await api.changeDiff(change.id);
      this.set({ diff: { path: str(r.path) || change.path, diff: str(r.diff) } });
    } catch {
      this.set({ note: this.t('changes.loadError') });
    }
  }

  closeDiff(): void {
    this.set({ diff: null });
  }

  async revert(change: AgentChange): Promise<void> {
    const link = this.link;
    if (!link) return;
    if (!(await link.confirm(this.t('changes.revertConfirm'), true))) return;
    try {
      const r = await api.revertChange(change.id);
      this.set({
        note: fill(this.t('changes.reverted'), { path: str(r.path), status: str(r.restored) }),
        diff: null,
      });
    } catch {
      this.set({ note: this.t('changes.revertError') });
      return;
    }
    await this.readChanges();
  }

  private notice(text: string, ms: number): void {
    this.link?.flashNotice(text, ms);
  }
}

/** The page's controller. */
export const agent = new AgentController();
