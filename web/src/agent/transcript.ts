// Pure rules of the agent transcript: how stream events change it, what is kept in browser
// storage, and how plan and tool items read. The view only renders what these return.

/** One entry of the agent transcript. */
export type AgentItem =
  | { kind: 'user'; text: string }
  | { kind: 'assistant'; text: string }
  | { kind: 'progress'; text: string; phase: string }
  | { kind: 'plan'; steps: string }
  | { kind: 'tool'; name: string; input: Record<string, unknown>; result?: string }
  | { kind: 'error'; text: string };

export type ToolItem = Extract<AgentItem, { kind: 'tool' }>;

/** The transcript with the run's activity line (the last heartbeat, or none). */
export interface RunView {
  items: AgentItem[];
  activity: string | null;
}

const str = (v: unknown): string => (typeof v === 'string' ? v : '');

/** Applies one decoded stream event; unknown types leave the view as it was. */
export function applyAgentEvent(view: RunView, event: Record<string, unknown>): RunView {
  const items = view.items;
  switch (event.type) {
    case 'text': {
      const last = items[items.length - 1];
      const text = str(event.text);
      if (last?.kind === 'assistant') {
        return {
          items: [...items.slice(0, -1), { ...last, text: last.text + text }],
          activity: null,
        };
      }
      return { items: [...items, { kind: 'assistant', text }], activity: null };
    }
    case 'progress': {
      const phase = str(event.phase);
      const item: AgentItem = { kind: 'progress', text: str(event.message), phase };
      const at = items.findIndex((i) => i.kind === 'progress' && i.phase === phase);
      if (at >= 0) {
        return { items: items.map((i, n) => (n === at ? item : i)), activity: null };
      }
      return { items: [...items, item], activity: null };
    }
    case 'heartbeat': {
      const phase = typeof event.phase === 'string' ? `${event.phase}: ` : '';
      return { items, activity: `${phase}${str(event.activity)} · ${String(event.elapsed_s)}s` };
    }
    case 'plan':
      return {
        items: [
          ...items.filter((i) => i.kind !== 'plan'),
          { kind: 'plan', steps: str(event.steps) },
        ],
        activity: view.activity,
      };
    case 'tool_call': {
      const input =
        event.input && typeof event.input === 'object' && !Array.isArray(event.input)
          ? (event.input as Record<string, unknown>)
          : {};
      return {
        items: [...items, { kind: 'tool', name: str(event.name), input }],
        activity: view.activity,
      };
    }
    case 'tool_result': {
      for (let n = items.length - 1; n >= 0; n--) {
        const i = items[n];
        if (i.kind === 'tool' && i.name === event.name && i.result === undefined) {
          const done: ToolItem = { ...i, result: str(event.result) };
          return { items: items.map((x, k) => (k === n ? done : x)), activity: view.activity };
        }
      }
      return view;
    }
    case 'done':
      return { items, activity: null };
    case 'error':
      return { items: [...items, { kind: 'error', text: str(event.error) }], activity: null };
    default:
      return view;
  }
}

/** Browser storage key of the transcript. */
export const ITEMS_KEY = 'ruvo_agent_items';
const STORED_ITEMS = 150;
const STORED_RESULT = 1500;

/** What is written to storage: the last 150 items, long tool results cut. */
export function storedCopy(items: AgentItem[]): AgentItem[] {
  return items
    .slice(-STORED_ITEMS)
    .map((i) =>
      i.kind === 'tool' && typeof i.result === 'string' && i.result.length > STORED_RESULT
        ? { ...i, result: `${i.result.slice(0, STORED_RESULT)}…` }
        : i,
    );
}

/** Writes the stored copy; a full or missing storage is ignored. */
export function saveItems(storage: Pick<Storage, 'setItem'>, items: AgentItem[]): void {
  try {
    storage.setItem(ITEMS_KEY, JSON.stringify(storedCopy(items)));
  } catch {
    // The transcript simply is not saved.
  }
}

/** The transcript read back; anything unreadable is an empty one. */
export function loadItems(raw: string | null): AgentItem[] {
  if (raw === null) return [];
  try {
    const parsed: unknown = JSON.parse(raw);
    return Array.isArray(parsed) ? (parsed as AgentItem[]) : [];
  } catch {
    return [];
  }
}

/** One line of a plan card. */
export interface PlanLine {
  done: boolean;
  text: string;
}

export function planLines(steps: string): PlanLine[] {
  return steps
    .split('\n')
    .map((l) => l.trim())
    .filter((l) => l !== '')
    .map((l) => ({ done: /^\[x\]/i.test(l), text: l.replace(/^\[( |x|X)?\]\s*/, '') }));
}

/** A tool row that safe mode blocked and that can be approved. */
export function isBlocked(item: AgentItem): item is ToolItem & { result: string } {
  return (
    item.kind === 'tool' &&
    typeof item.result === 'string' &&
    item.result.includes('MODO_SEGURO') &&
    typeof item.input.command === 'string'
  );
}

/** What a tool row's summary names: its path, command, query, pattern or address. */
export function toolTarget(input: Record<string, unknown>): string {
  for (const key of ['path', 'command', 'query', 'pattern', 'url']) {
    if (typeof input[key] === 'string') return input[key];
  }
  return '';
}

export function toolStatus(item: ToolItem): 'ejecutando…' | 'bloqueado' | 'hecho' {
  if (item.result === undefined) return 'ejecutando…';
  return isBlocked(item) ? 'bloqueado' : 'hecho';
}
