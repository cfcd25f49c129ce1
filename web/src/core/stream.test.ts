import { describe, expect, it } from 'vitest';
import {
  EventStreamDecoder,
  StreamEventError,
  StreamRequestError,
  chatEventHandler,
  editMessage,
  readEventStream,
  regenerate,
  stream,
  type StreamEvent,
} from './stream';

function decodeChunks(chunks: string[]): StreamEvent[] {
  const d = new EventStreamDecoder();
  const out: StreamEvent[] = [];
  for (const c of chunks) {
    out.push(...d.push(c));
  }
  out.push(...d.finish());
  return out;
}

/** Every way of cutting `body` into two pieces. */
function allSplits(body: string): string[][] {
  const res: string[][] = [];
  for (let i = 0; i <= body.length; i++) {
    res.push([body.slice(0, i), body.slice(i)]);
  }
  return res;
}

function responseOf(chunks: Uint8Array[], init?: ResponseInit): Response {
  const stream = new ReadableStream<Uint8Array>({
    start(controller) {
      for (const c of chunks) {
        controller.enqueue(c);
      }
      controller.close();
    },
  });
  return new Response(stream, init);
}

describe('EventStreamDecoder', () => {
  const a = 'data: {"type":"text","text":"a"}';
  const b = 'data: {"type":"text","text":"b"}';

  it.each([
    ['LF separators', `${a}\n\n${b}\n\n`],
    ['CRLF separators', `${a}\r\n\r\n${b}\r\n\r\n`],
    ['mixed separators', `${a}\r\n\n${b}\n\r\n`],
  ])('yields each block exactly once at every split point (%s)', (_name, body) => {
    for (const chunks of allSplits(body)) {
      expect(decodeChunks(chunks)).toEqual([
        { type: 'text', text: 'a' },
        { type: 'text', text: 'b' },
      ]);
    }
  });

  it('hands out a block as soon as its separator is complete, not before', () => {
    const d = new EventStreamDecoder();
    expect(d.push(`${a}\r`)).toEqual([]);
    expect(d.push('\n\r')).toEqual([]);
    expect(d.push('\n')).toEqual([{ type: 'text', text: 'a' }]);
    expect(d.buffer).toBe('');
  });

  it.each([
    ['no space', 'data:{"type":"x","n":1}\n\n'],
    ['one space', 'data: {"type":"x","n":1}\n\n'],
    ['several spaces and a tab', 'data: \t  {"type":"x","n":1}\n\n'],
    ['a no-break space', 'data:\u00a0{"type":"x","n":1}\n\n'],
    ['spaces and trailing blanks', 'data:  {"type":"x","n":1} \t\n\n'],
  ])('reads data lines with %s after the colon alike', (_name, body) => {
    expect(decodeChunks([body])).toEqual([{ type: 'x', n: 1 }]);
  });

  it('joins several data lines of one block with line breaks into one JSON text', () => {
    const body = 'data: {"type":"text",\ndata:  "text":"multi"}\n\n';
    expect(decodeChunks([body])).toEqual([{ type: 'text', text: 'multi' }]);
    // The joining line break lands inside a JSON string, where it is invalid: dropped.
    expect(decodeChunks(['data: {"type":"text","text":"a\ndata: b"}\n\n'])).toEqual([]);
  });

  it.each([
    ['an event-name line only', 'event: message\n\n'],
    ['a comment line only', ': keep-alive\n\n'],
    ['an id and retry line', 'id: 4\nretry: 100\n\n'],
    ['an empty data line', 'data:\n\n'],
    ['white space only', '   \n\n'],
    ['invalid JSON', 'data: {"type":\n\n'],
    ['a JSON value that is not an object', 'data: 42\n\ndata: null\n\ndata: [1]\n\n'],
  ])('yields nothing for a block with %s', (_name, body) => {
    expect(decodeChunks([body])).toEqual([]);
  });

  it('ignores other lines beside the data lines and goes on after an invalid block', () => {
    const body = `event: x\nid: 1\n${a}\n: note\n\ndata: nope\n\n${b}\n\n`;
    expect(decodeChunks([body])).toEqual([
      { type: 'text', text: 'a' },
      { type: 'text', text: 'b' },
    ]);
  });

  it('delivers an unterminated last block from finish, and nothing for trailing white space', () => {
    const d = new EventStreamDecoder();
    expect(d.push(`${a}\n\n${b}`)).toEqual([{ type: 'text', text: 'a' }]);
    expect(d.finish()).toEqual([{ type: 'text', text: 'b' }]);
    expect(d.buffer).toBe('');
    expect(decodeChunks([`${a}\n\n \r\n `])).toEqual([{ type: 'text', text: 'a' }]);
    expect(decodeChunks([`${a}\r\n`])).toEqual([{ type: 'text', text: 'a' }]);
  });

  it('keeps only the incomplete block in its buffer', () => {
    const d = new EventStreamDecoder();
    d.push(`${a}\n\n${a}\n\ndata: {"ty`);
    expect(d.buffer).toBe('data: {"ty');
  });

  it('decodes like the whole body for random bodies cut at random points', () => {
    // A small seeded generator keeps failures reproducible.
    let seed = 0x2545f491;
    const rnd = (n: number) => {
      seed ^= seed << 13;
      seed ^= seed >>> 17;
      seed ^= seed << 5;
      return (seed >>> 0) % n;
    };
    const tokens = [
      'data:',
      'data: ',
      'data:  ',
      '{"type":"text","text":"é😀"}',
      '{"type":"thinking",',
      '"text":"x"}',
      '\n',
      '\r\n',
      '\r',
      '\n\n',
      '\r\n\r\n',
      ': c',
      'event: e',
      'da',
      'ta: ',
      ' ',
      '{',
      '}',
      '"a"',
    ];
    for (let round = 0; round < 400; round++) {
      let body = '';
      const len = 1 + rnd(40);
      for (let i = 0; i < len; i++) {
        body += tokens[rnd(tokens.length)];
      }
      const whole = decodeChunks([body]);
      const cuts = new Set<number>();
      const count = rnd(8);
      for (let i = 0; i < count; i++) {
        cuts.add(rnd(body.length + 1));
      }
      // One-character pieces are the hardest case; include them now and then.
      const points =
        round % 10 === 0
          ? Array.from({ length: body.length + 1 }, (_, i) => i)
          : [0, ...[...cuts].sort((x, y) => x - y), body.length];
      const chunks: string[] = [];
      for (let i = 1; i < points.length; i++) {
        chunks.push(body.slice(points[i - 1], points[i]));
      }
      expect({ body, events: decodeChunks(chunks) }).toEqual({ body, events: whole });
    }
  });
});

describe('readEventStream', () => {
  const enc = new TextEncoder();

  it('completes a character split between two chunks', async () => {
    const bytes = enc.encode('data: {"type":"text","text":"ñ😀"}\n\n');
    const cut = bytes.indexOf(0xf0) + 2; // inside the four-byte emoji
    const events: StreamEvent[] = [];
    await readEventStream(responseOf([bytes.slice(0, cut), bytes.slice(cut)]), (e) =>
      events.push(e),
    );
    expect(events).toEqual([{ type: 'text', text: 'ñ😀' }]);
  });

  it('delivers the unterminated last block at the end', async () => {
    const events: StreamEvent[] = [];
    await readEventStream(
      responseOf([enc.encode('data: {"type":"a"}\n\ndata: {"type":"b"}')]),
      (e) => events.push(e),
    );
    expect(events.map((e) => e.type)).toEqual(['a', 'b']);
  });

  it.each([
    ['the reply body', new Response('{"detail":"nope"}', { status: 400 }), '{"detail":"nope"}'],
    [
      'the status text when the body is empty',
      new Response('', { status: 500, statusText: 'Internal Server Error' }),
      'Internal Server Error',
    ],
    ['the status text without a body', new Response(null, { status: 200, statusText: 'OK' }), 'OK'],
  ])('fails before any event with %s', async (_name, res, message) => {
    const events: StreamEvent[] = [];
    const err = await readEventStream(res, (e) => events.push(e)).catch((e: unknown) => e);
    expect(err).toBeInstanceOf(StreamRequestError);
    expect((err as Error).message).toBe(message);
    expect(events).toEqual([]);
  });

  it('stops at once when the callback throws, even for events of the same chunk', async () => {
    const body =
      'data: {"type":"text","text":"a"}\n\ndata: {"type":"error","text":"boom"}\n\n' +
      'data: {"type":"text","text":"late"}\n\n';
    const texts: string[] = [];
    const err = await readEventStream(
      responseOf([enc.encode(body), enc.encode('data: {"type":"text","text":"later"}\n\n')]),
      chatEventHandler((t) => texts.push(t)),
    ).catch((e: unknown) => e);
    expect(err).toBeInstanceOf(StreamEventError);
    expect((err as Error).message).toBe('boom');
    expect(texts).toEqual(['a']);
  });

  it('ends with an AbortError when the caller aborts mid-stream', async () => {
    const controller = new AbortController();
    let pull = 0;
    const stream = new ReadableStream<Uint8Array>({
      pull(c) {
        pull++;
        c.enqueue(enc.encode(`data: {"type":"text","text":"${pull}"}\n\n`));
      },
    });
    const texts: string[] = [];
    const reading = readEventStream(new Response(stream), (e) => {
      texts.push(String(e.text));
      if (texts.length === 3) {
        controller.abort();
        throw controller.signal.reason;
      }
    });
    const err = await reading.catch((e: unknown) => e);
    expect((err as Error).name).toBe('AbortError');
    expect(texts).toEqual(['1', '2', '3']);
  });
});

describe('chatEventHandler', () => {
  it('routes text and thinking pieces and ignores other types', () => {
    const seen: string[] = [];
    const handle = chatEventHandler(
      (t) => seen.push(`text:${t}`),
      (t) => seen.push(`think:${t}`),
    );
    for (const e of [
      { type: 'thinking', text: 'hm' },
      { type: 'text', text: 'Hola' },
      { type: 'progress', text: 'ignored' },
      { type: 'heartbeat' },
      {},
    ]) {
      handle(e);
    }
    expect(seen).toEqual(['think:hm', 'text:Hola']);
  });

  it('drops thinking pieces when no thinking callback is given', () => {
    const seen: string[] = [];
    const handle = chatEventHandler((t) => seen.push(t));
    handle({ type: 'thinking', text: 'x' });
    handle({ type: 'text', text: 'y' });
    expect(seen).toEqual(['y']);
  });

  it('throws the error text', () => {
    expect(() => chatEventHandler(() => undefined)({ type: 'error', text: 'sin modelo' })).toThrow(
      'sin modelo',
    );
  });
});

describe('streamed operations', () => {
  const enc = new TextEncoder();
  function sse(...events: object[]): Response {
    return responseOf(events.map((e) => enc.encode(`data: ${JSON.stringify(e)}\n\n`)));
  }

  it('sends only the fields that are set and routes text and thinking', async () => {
    const calls: { url: string; init: RequestInit }[] = [];
    const fetchMock = async (url: string, init: RequestInit) => {
      calls.push({ url, init });
      return sse({ type: 'thinking', text: 'T' }, { type: 'text', text: 'A' });
    };
    const original = globalThis.fetch;
    globalThis.fetch = fetchMock as unknown as typeof fetch;
    try {
      const seen: string[] = [];
      await stream(
        's1',
        { content: 'hola', model: null, images: [], files: [{ name: 'a.txt', data: 'YQ==' }] },
        (t) => seen.push('text:' + t),
        (t) => seen.push('think:' + t),
      );
      expect(seen).toEqual(['think:T', 'text:A']);
      expect(calls[0].url).toBe('http://localhost:8000/sessions/s1/stream');
      expect(JSON.parse(String(calls[0].init.body))).toEqual({
        content: 'hola',
        files: [{ name: 'a.txt', data: 'YQ==' }],
      });
      expect((calls[0].init.headers as Record<string, string>)['Content-Type']).toBe(
        'application/json',
      );

      await regenerate('s1', () => undefined);
      expect(calls[1].init.body).toBeUndefined();
      expect((calls[1].init.headers as Record<string, string>)['Content-Type']).toBeUndefined();

      const texts: string[] = [];
      await editMessage('s1', 2, 'nuevo', (t) => texts.push(t));
      expect(JSON.parse(String(calls[2].init.body))).toEqual({ index: 2, content: 'nuevo' });
      expect(texts).toEqual(['A']); // thinking pieces are not shown for edits
    } finally {
      globalThis.fetch = original;
    }
  });

  it('puts an odd conversation id into the path as one encoded segment, like the API client', async () => {
    const urls: string[] = [];
    const original = globalThis.fetch;
    globalThis.fetch = (async (url: string) => {
      urls.push(url);
      return sse({ type: 'text', text: 'x' });
    }) as unknown as typeof fetch;
    try {
      const id = 'a/../b?c#d';
      await stream(
        id,
        { content: 'hola' },
        () => undefined,
        () => undefined,
      );
      await editMessage(id, 0, 'x', () => undefined);
      await regenerate(id, () => undefined);
      expect(urls.map((u) => new URL(u).pathname)).toEqual(
        ['stream', 'edit', 'regenerate'].map((op) => '/sessions/a%2F..%2Fb%3Fc%23d/' + op),
      );
    } finally {
      globalThis.fetch = original;
    }
  });

  it('a refused request reads "Error: " and the message as text', async () => {
    const original = globalThis.fetch;
    globalThis.fetch = (async () =>
      new Response('Sesión no encontrada', { status: 404 })) as unknown as typeof fetch;
    try {
      const e = await stream(
        's1',
        { content: 'x' },
        () => undefined,
        () => undefined,
      ).catch((err: unknown) => err);
      expect(e).toBeInstanceOf(StreamRequestError);
      expect(String(e)).toBe('Error: Sesión no encontrada');
      expect(String(new StreamEventError('sin modelo'))).toBe('Error: sin modelo');
    } finally {
      globalThis.fetch = original;
    }
  });
});
