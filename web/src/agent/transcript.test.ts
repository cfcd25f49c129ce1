import { describe, expect, it } from 'vitest';
import {
  type AgentItem,
  type RunView,
  applyAgentEvent,
  isBlocked,
  loadItems,
  planLines,
  saveItems,
  storedCopy,
  toolStatus,
  toolTarget,
} from './transcript';

const run = (events: Record<string, unknown>[], start: AgentItem[] = []): RunView =>
  events.reduce(applyAgentEvent, { items: start, activity: null });

describe('applyAgentEvent', () => {
  it.each<[string, Record<string, unknown>[], AgentItem[], string | null]>([
    [
      'chunks join; a chunk after a tool call starts a new item',
      [
        { type: 'text', text: 'Voy ' },
        { type: 'text', text: 'a ello.' },
        { type: 'tool_call', name: 'read_file', input: { path: 'a' } },
        { type: 'text', text: 'Listo.' },
      ],
      [
        { kind: 'assistant', text: 'Voy a ello.' },
        { kind: 'tool', name: 'read_file', input: { path: 'a' } },
        { kind: 'assistant', text: 'Listo.' },
      ],
      null,
    ],
    [
      'a progress phase keeps its first place',
      [
        { type: 'progress', phase: 'a', message: 'uno' },
        { type: 'text', text: 't' },
        { type: 'progress', phase: 'a', message: 'dos' },
      ],
      [
        { kind: 'progress', phase: 'a', text: 'dos' },
        { kind: 'assistant', text: 't' },
      ],
      null,
    ],
    [
      'a second plan replaces the first at the end',
      [
        { type: 'plan', steps: '[ ] a' },
        { type: 'text', text: 't' },
        { type: 'plan', steps: '[x] a' },
      ],
      [
        { kind: 'assistant', text: 't' },
        { kind: 'plan', steps: '[x] a' },
      ],
      null,
    ],
    [
      'a result goes to the latest open call of its name; one without a call is dropped',
      [
        { type: 'tool_result', name: 'x', result: 'lost' },
        { type: 'tool_call', name: 'x', input: { path: '1' } },
        { type: 'tool_call', name: 'x', input: { path: '2' } },
        { type: 'tool_result', name: 'x', result: 'r' },
      ],
      [
        { kind: 'tool', name: 'x', input: { path: '1' } },
        { kind: 'tool', name: 'x', input: { path: '2' }, result: 'r' },
      ],
      null,
    ],
    [
      'heartbeats set the activity line, with or without a phase',
      [
        { type: 'heartbeat', activity: 'ejecutando: npm test', elapsed_s: 6, phase: 'comando' },
        { type: 'heartbeat', activity: 'esperando', elapsed_s: 3 },
      ],
      [],
      'esperando · 3s',
    ],
    [
      'text, error and done clear the activity; errors are items and reading goes on',
      [
        { type: 'heartbeat', activity: 'a', elapsed_s: 3 },
        { type: 'error', error: 'falló' },
        { type: 'heartbeat', activity: 'b', elapsed_s: 6 },
        { type: 'text', text: 'sigo' },
        { type: 'unknown' },
      ],
      [
        { kind: 'error', text: 'falló' },
        { kind: 'assistant', text: 'sigo' },
      ],
      null,
    ],
  ])('%s', (_what, events, items, activity) => {
    const view = run(events);
    expect(view.items).toEqual(items);
    expect(view.activity).toBe(activity);
  });

  it('shows the phase before the activity', () => {
    expect(
      run([{ type: 'heartbeat', activity: 'ejecutando: npm test', elapsed_s: 6, phase: 'comando' }])
        .activity,
    ).toBe('comando: ejecutando: npm test · 6s');
    expect(
      run([{ type: 'heartbeat', activity: 'x', elapsed_s: 3 }, { type: 'done' }]).activity,
    ).toBeNull();
  });
});

describe('storage', () => {
  it('keeps the last 150 items and cuts long tool results to 1500 characters and …', () => {
    const items: AgentItem[] = Array.from({ length: 199 }, (_, n) => ({
      kind: 'user',
      text: String(n),
    }));
    items.push({ kind: 'tool', name: 'read_file', input: {}, result: 'r'.repeat(5000) });
    const saved: Record<string, string> = {};
    saveItems({ setItem: (k, v) => void (saved[k] = v) }, items);
    const back = loadItems(saved.ruvo_agent_items);
    expect(back).toHaveLength(150);
    expect(back[0]).toEqual({ kind: 'user', text: '50' });
    expect(back[149]).toEqual({
      kind: 'tool',
      name: 'read_file',
      input: {},
      result: `${'r'.repeat(1500)}…`,
    });
    // The list in memory is never cut.
    expect(items).toHaveLength(200);
    expect(
      storedCopy([{ kind: 'tool', name: 'x', input: {}, result: 'r'.repeat(1500) }])[0],
    ).toMatchObject({
      result: 'r'.repeat(1500),
    });
  });

  it.each([[null], ['not json'], ['{"a":1}']])('reads %s as an empty transcript', (raw) => {
    expect(loadItems(raw)).toEqual([]);
  });

  it('ignores a full storage', () => {
    expect(() =>
      saveItems(
        {
          setItem: () => {
            throw new Error('QuotaExceededError');
          },
        },
        [{ kind: 'user', text: 'x' }],
      ),
    ).not.toThrow();
  });
});

describe('plan and tool rows', () => {
  it('reads plan lines', () => {
    expect(planLines('  [x] Entender  \n\n[ ] Crear `a`\n[X]hecho\n[]  vacío\nlibre\n')).toEqual([
      { done: true, text: 'Entender' },
      { done: false, text: 'Crear `a`' },
      { done: true, text: 'hecho' },
      { done: false, text: 'vacío' },
      { done: false, text: 'libre' },
    ]);
  });

  it.each<[string, AgentItem, boolean, string]>([
    [
      'running',
      { kind: 'tool', name: 'run_command', input: { command: 'ls' } },
      false,
      'ejecutando…',
    ],
    [
      'blocked',
      {
        kind: 'tool',
        name: 'run_command',
        input: { command: 'touch x' },
        result: 'MODO_SEGURO: no',
      },
      true,
      'bloqueado',
    ],
    [
      'marker but no command string',
      { kind: 'tool', name: 'run_command', input: { command: 3 }, result: 'MODO_SEGURO: no' },
      false,
      'hecho',
    ],
    [
      'done',
      { kind: 'tool', name: 'read_file', input: { path: 'a' }, result: 'texto' },
      false,
      'hecho',
    ],
  ])('a %s tool row', (_what, item, blocked, status) => {
    expect(isBlocked(item)).toBe(blocked);
    expect(toolStatus(item as Extract<AgentItem, { kind: 'tool' }>)).toBe(status);
  });

  it.each<[Record<string, unknown>, string]>([
    [{ path: 'a', command: 'b' }, 'a'],
    [{ command: 'ls', pattern: 'x' }, 'ls'],
    [{ query: 'q' }, 'q'],
    [{ pattern: 'p', url: 'u' }, 'p'],
    [{ url: 'u' }, 'u'],
    [{ path: 1, steps: [] }, ''],
  ])('names the target of %j', (input, target) => {
    expect(toolTarget(input)).toBe(target);
  });
});
