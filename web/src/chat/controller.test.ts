import { describe, expect, it } from 'vitest';
import type { Session } from '../core';
import { createBusyFlag } from '../core';
import { ChatController, FAILURE_TEXT, type ChatApi, type FrameLink } from './controller';
import { combineExtensions, type FinishedAnswer } from './extensions';
import { PacedReveal } from './logic';
import * as sending from './sending';

interface Call {
  content: string;
  signal?: AbortSignal;
  finish: () => void;
  fail: (e: Error) => void;
  onText: (t: string) => void;
  onThinking: (t: string) => void;
}

function setup() {
  const calls: Call[] = [];
  const frames: (() => void)[] = [];
  const net: ChatApi = {
    listSessions: async () => [] as Session[],
    createSession: async () => ({ id: 's1', title: '' }) as Session,
    getSession: async () => ({ id: 's1', messages: [] }),
    compactSession: async () => ({ compacted: 3 }),
    rateMessage: async () => undefined,
    stream: (_id, req, onText, onThinking, signal) =>
      new Promise<void>((resolve, reject) => {
        const call: Call = {
          content: req.content,
          signal,
          finish: resolve,
          fail: reject,
          onText,
          onThinking,
        };
        signal?.addEventListener('abort', () =>
          reject(new DOMException('The operation was aborted.', 'AbortError')),
        );
        calls.push(call);
      }),
    editMessage: async () => undefined,
    regenerate: async () => undefined,
  };
  let clock = 1_700_000_000_000;
  const busy = createBusyFlag();
  const c = new ChatController(
    net,
    () => ++clock,
    (onShow) =>
      new PacedReveal(
        onShow,
        (cb) => frames.push(cb),
        (id) => {
          frames[id - 1] = () => undefined;
        },
      ),
    busy,
    // The send path at hand, as it is once the page has fetched it.
    async () => sending,
  );
  const frame: FrameLink = {
    model: 'm1',
    models: [{ id: 'm1', label: 'Modelo Uno' }],
    projectId: null,
    setNotice: () => undefined,
    t: (k) => k,
  };
  c.connect(frame);
  // Frames keep their positions so that a cancelled one can be blanked.
  let next = 0;
  const flushFrames = () => {
    while (next < frames.length) frames[next++]();
  };
  const until = async (cond: () => boolean) => {
    for (let i = 0; i < 100 && !cond(); i++) await Promise.resolve();
    expect(cond()).toBe(true);
  };
  return { c, calls, net, busy, flushFrames, until };
}

describe('ChatController', () => {
  it('answers queued messages strictly in order, each with its own answer', async () => {
    const { c, calls, flushFrames, until } = setup();
    const first = c.submit('uno', [], []);
    await until(() => calls.length === 1);
    await c.submit('dos', [], []);
    await c.submit('', [], [{ name: 'a.pdf', data: 'JVBE' }]);
    expect(c.getState().queue.map((q) => q.text)).toEqual(['dos', '(adjunto)']);
    calls[0].onThinking('pienso\n');
    calls[0].onText('R1');
    flushFrames();
    calls[0].finish();
    await until(() => calls.length === 2);
    expect(calls[1].content).toBe('dos');
    calls[1].onText('R2');
    calls[1].finish();
    await until(() => calls.length === 3);
    expect(calls[2].content).toBe('(adjunto)');
    calls[2].finish();
    await first;
    const thread = c.getState().thread;
    expect(thread.map((m) => [m.role, m.content])).toEqual([
      ['user', 'uno'],
      ['assistant', 'R1'],
      ['user', 'dos'],
      ['assistant', 'R2'],
      ['user', '(adjunto)'],
      ['assistant', ''],
    ]);
    expect(thread[1].thinking).toBe('pienso\n');
    expect(thread[1].provider).toBe('Modelo Uno');
    expect(c.busy).toBe(false);
    expect(c.getState().queue).toEqual([]);
  });

  it('keeps what was shown followed by " ⏹" when stopped, and the reveal goes no further', async () => {
    const { c, calls, flushFrames, until } = setup();
    const done = c.submit('hola', [], []);
    await until(() => calls.length === 1);
    calls[0].onText('x'.repeat(100));
    flushFrames();
    calls[0].onText('y'.repeat(50)); // received but never shown
    c.stop();
    await done;
    flushFrames();
    const answer = c.getState().thread[1];
    expect(answer.content).toBe('x'.repeat(100) + ' ⏹');
    expect(answer.provider).toBe('Modelo Uno');
  });

  it('shows the fixed failure text after an error', async () => {
    const { c, calls, until } = setup();
    const done = c.submit('hola', [], []);
    await until(() => calls.length === 1);
    calls[0].onText('parte');
    calls[0].fail(new Error('Internal Server Error'));
    await done;
    const answer = c.getState().thread[1];
    expect(answer.content).toBe(FAILURE_TEXT);
    expect(answer.provider).toBe('error');
  });

  it('drops updates for an answer that left the thread', async () => {
    const { c, calls, flushFrames, until } = setup();
    const done = c.submit('hola', [], []);
    await until(() => calls.length === 1);
    c.newConversation(); // new chat while the answer streams
    calls[0].onText('tarde');
    flushFrames();
    calls[0].finish();
    await done;
    expect(c.getState().thread).toEqual([]);
  });

  it('rates stored answers only and toggles a repeated choice off', () => {
    const { c } = setup();
    c['state'] = { ...c.getState(), conversationId: 's1' };
    const sent: unknown[] = [];
    (c as unknown as { net: ChatApi }).net.rateMessage = async (_s, mid, r) => {
      sent.push([mid, r]);
    };
    c['state'] = {
      ...c.getState(),
      thread: [
        { id: 'm1', role: 'assistant', content: 'x', provider: 'ruvo', rating: null },
        { id: 'a2026', role: 'assistant', content: 'y', provider: 'ruvo' },
      ],
    };
    c.rate(c.getState().thread[0], 'up');
    c.rate(c.getState().thread[0], 'up');
    c.rate(c.getState().thread[1], 'down');
    expect(sent).toEqual([
      ['m1', 'up'],
      ['m1', null],
    ]);
    expect(c.getState().thread[0].rating).toBeNull();
  });

  it('a before-send hook that takes the message settles the answer itself and no stream starts', async () => {
    const { c, calls } = setup();
    const seen: string[] = [];
    c.setExtensions(
      combineExtensions([
        {
          id: 'media',
          beforeSend: (msg, answer) => {
            seen.push(msg.conversationId + ':' + msg.text);
            if (!msg.text.startsWith('dibuja')) return false;
            answer.update({ content: '', media: { tipo: 'imagen' }, provider: 'ruvo Red' });
            return true;
          },
        },
      ]),
    );
    await c.submit('dibuja un gato', [], []);
    expect(calls).toHaveLength(0);
    expect(seen).toEqual(['s1:dibuja un gato']);
    expect(c.getState().thread[1]).toMatchObject({
      media: { tipo: 'imagen' },
      provider: 'ruvo Red',
    });
    expect(c.busy).toBe(false);
  });

  it('answer-finished hears only normal answers that streamed to their end', async () => {
    const { c, calls, flushFrames, until } = setup();
    const heard: FinishedAnswer[] = [];
    c.setExtensions(combineExtensions([{ id: 'x', answerFinished: (a) => heard.push(a) }]));
    const streamed = async (text: string, end: (i: number) => void) => {
      const n = calls.length;
      const done = c.submit(text, [], []);
      await until(() => calls.length === n + 1);
      calls[n].onText('respuesta ' + text);
      flushFrames();
      end(n);
      await done;
    };
    await streamed('uno', (i) => calls[i].finish());
    await streamed('dos', () => c.stop());
    await streamed('tres', (i) => calls[i].fail(new Error('caído')));
    await c.edit(0, 'uno bis');
    await c.regenerate();
    expect(heard.map((a) => [a.conversationId, a.message.content, a.readAloud])).toEqual([
      ['s1', 'respuesta uno', false],
    ]);
    const voice = c.sendNow('cuatro', { readAloud: true });
    await until(() => calls.length === 4);
    calls[3].onText('hola');
    calls[3].finish();
    await voice;
    expect(heard[1]).toMatchObject({ readAloud: true, message: { content: 'hola' } });
  });

  it('what an opened hook restores lands only while its conversation is still shown unchanged', async () => {
    const { c, net, until } = setup();
    const stored = (id: string) => [
      { id: id + '-a', role: 'assistant', content: 'guardado ' + id, media: true },
    ];
    net.getSession = async (id) => ({ id, messages: stored(id) });
    const pending: { id: string; resolve: () => void }[] = [];
    c.setExtensions(
      combineExtensions([
        {
          id: 'restore',
          opened: (messages) =>
            new Promise((resolve) =>
              pending.push({
                id: messages[0].id,
                resolve: () => resolve(messages.map((m) => ({ ...m, content: 'restaurado' }))),
              }),
            ),
        },
      ]),
    );
    const contents = () => c.getState().thread.map((m) => m.content);

    const first = c.open('a');
    await until(() => pending.length === 1);
    expect(contents()).toEqual(['guardado a']); // shown before the hook answers
    const second = c.open('b');
    await until(() => pending.length === 2);
    pending[0].resolve();
    await first;
    expect(contents()).toEqual(['guardado b']);
    pending[1].resolve();
    await second;
    expect(contents()).toEqual(['restaurado']);

    // A thread changed meanwhile (a new chat) keeps its change.
    const third = c.open('a');
    await until(() => pending.length === 3);
    c.newConversation();
    pending[2].resolve();
    await third;
    expect(c.getState()).toMatchObject({ conversationId: null, thread: [] });
  });

  it('a persona chat is created without a project, current and empty, and shows the chat view', async () => {
    const { c, net } = setup();
    const created: unknown[] = [];
    let shown = 0;
    net.createSession = async (opts) => {
      created.push(opts);
      return { id: 'p-chat', title: 'Vega' } as Session;
    };
    c.connect({
      model: null,
      models: [],
      projectId: 'proj',
      setNotice: () => undefined,
      t: (k) => k,
      showChat: () => shown++,
    });
    await c.startWithPersona('v1');
    expect(created).toEqual([{ personaId: 'v1' }]);
    expect(c.getState()).toMatchObject({ conversationId: 'p-chat', thread: [] });
    expect(shown).toBe(1);
  });
});
