// Streamed answers: server-sent-event framing of JSON events over a POST response body.
// Conversation streams and agent runs share the decoder and the reading loop.
import { authHeaders, hostedOrigin } from './api';

/** One decoded event: a JSON object whose `type` names it. */
export interface StreamEvent {
  type?: unknown;
  [field: string]: unknown;
}

/**
 * Incremental decoder. `buffer` only ever holds the text of one incomplete block, so
 * memory stays bounded however long the stream runs.
 */
export class EventStreamDecoder {
  // The incomplete block is kept as a list of pieces and joined only when a separator
  // arrives: re-flattening the whole block on every one-byte piece would make decoding
  // quadratic in the block size.
  private pending: string[] = [];
  private last = '';

  /** The text received but not yet decoded (line breaks already normalised to "\n"). */
  get buffer(): string {
    return this.pending.join('');
  }

  /** Takes a piece of body text; returns the events of the blocks it completes, in order. */
  push(piece: string): StreamEvent[] {
    if (piece === '') {
      return [];
    }
    // A "\r" ending the previous piece pairs up with a "\n" starting this one.
    if (this.last === '\r' && piece.charCodeAt(0) === 10) {
      const i = this.pending.length - 1;
      this.pending[i] = this.pending[i].slice(0, -1);
      if (this.pending[i] === '') {
        this.pending.pop();
      }
      const tail = this.pending[this.pending.length - 1] ?? '';
      this.last = tail[tail.length - 1] ?? '';
    }
    let text = piece.includes('\r\n') ? piece.replace(/\r\n/g, '\n') : piece;
    const joinsSeparator = this.last === '\n' && text.charCodeAt(0) === 10;
    this.last = text[text.length - 1];
    if (!joinsSeparator && !text.includes('\n\n')) {
      this.pending.push(text);
      return [];
    }
    text = this.pending.join('') + text;
    const parts = text.split('\n\n');
    const rest = parts.pop() ?? '';
    this.pending = rest === '' ? [] : [rest];
    if (rest === '') {
      // The buffer ends with a separator: nothing is pending, so no pairing can follow.
      this.last = '';
    }
    return this.decode(parts);
  }

  /** Called once after the body has ended: decodes a last block not closed by a blank line. */
  finish(): StreamEvent[] {
    const rest = this.buffer;
    this.pending = [];
    this.last = '';
    if (rest.trim() === '') {
      return [];
    }
    return this.decode([rest]);
  }

  /** Decodes whole blocks: their "data:" lines joined with "\n" form one JSON event. */
  decode(blocks: string[]): StreamEvent[] {
    const events: StreamEvent[] = [];
    for (const block of blocks) {
      let json: string;
      if (!block.includes('\n')) {
        // The common block is one data line; skip the line splitting.
        json = block.startsWith('data:') ? block.slice(5).trimStart() : '';
      } else {
        const data: string[] = [];
        for (const line of block.split('\n')) {
          if (line.startsWith('data:')) {
            data.push(line.slice(5).trimStart());
          }
        }
        json = data.join('\n');
      }
      if (json === '') {
        continue;
      }
      let value: unknown;
      try {
        value = JSON.parse(json);
      } catch {
        continue;
      }
      // Only objects can be events; a bare number or null would break every handler.
      if (value !== null && typeof value === 'object' && !Array.isArray(value)) {
        events.push(value as StreamEvent);
      }
    }
    return events;
  }
}

/** The error of a refused request: its message is the reply body, or the status text. */
export class StreamRequestError extends Error {
  readonly status: number;
  constructor(message: string, status: number) {
    super(message);
    this.name = 'StreamRequestError';
    this.status = status;
  }
}

/**
 * Reads a streamed reply to its end, calling `onEvent` for each event before reading on.
 * An exception from `onEvent` stops the reading at once and propagates.
 */
export async function readEventStream(
  res: Response,
  onEvent: (event: StreamEvent) => void,
): Promise<void> {
  if (!res.ok || !res.body) {
    const body = await res.text().catch(() => '');
    throw new StreamRequestError(body || res.statusText, res.status);
  }
  const reader = res.body.getReader();
  const utf8 = new TextDecoder('utf-8');
  const decoder = new EventStreamDecoder();
  try {
    for (;;) {
      const { done, value } = await reader.read();
      if (done) {
        break;
      }
      for (const event of decoder.push(utf8.decode(value, { stream: true }))) {
        onEvent(event);
      }
    }
    for (const event of decoder.push(utf8.decode())) {
      onEvent(event);
    }
    for (const event of decoder.finish()) {
      onEvent(event);
    }
  } catch (err) {
    // Close the connection so the server stops producing an answer nobody reads.
    reader.cancel().catch(() => undefined);
    throw err;
  }
}

/** The error that an "error" event of a conversation stream ends it with. */
export class StreamEventError extends Error {
  constructor(message: string) {
    super(message);
    this.name = 'StreamEventError';
  }
}

/** Builds the per-event callback of the conversation streams. */
export function chatEventHandler(
  onText: (text: string) => void,
  onThinking?: (text: string) => void,
): (event: StreamEvent) => void {
  return (event) => {
    const text = typeof event.text === 'string' ? event.text : '';
    switch (event.type) {
      case 'text':
        onText(text);
        break;
      case 'thinking':
        onThinking?.(text);
        break;
      case 'error':
        throw new StreamEventError(text);
      default:
        break;
    }
  };
}

// The three conversation requests that answer with a stream. Each takes the caller's abort
// signal: aborting ends the request and the reading with an "AbortError".

/** The body of a `stream` request; empty lists and an unset model are left out. */
export interface StreamRequest {
  content: string;
  model?: string | null;
  images?: string[];
  files?: { name: string; data: string }[];
}

async function post(path: string, body: unknown, signal?: AbortSignal): Promise<Response> {
  const headers: Record<string, string> = { ...authHeaders() };
  const init: RequestInit = { method: 'POST', headers, signal };
  if (body !== undefined) {
    headers['Content-Type'] = 'application/json';
    init.body = JSON.stringify(body);
  }
  return fetch(hostedOrigin + path, init);
}

export async function stream(
  id: string,
  req: StreamRequest,
  onText: (text: string) => void,
  onThinking: (text: string) => void,
  signal?: AbortSignal,
): Promise<void> {
  const body: Record<string, unknown> = { content: req.content };
  if (req.model) body.model = req.model;
  if (req.images && req.images.length > 0) body.images = req.images;
  if (req.files && req.files.length > 0) body.files = req.files;
  const res = await post(`/sessions/${id}/stream`, body, signal);
  await readEventStream(res, chatEventHandler(onText, onThinking));
}

export async function editMessage(
  id: string,
  index: number,
  content: string,
  onText: (text: string) => void,
  signal?: AbortSignal,
): Promise<void> {
  const res = await post(`/sessions/${id}/edit`, { index, content }, signal);
  await readEventStream(res, chatEventHandler(onText));
}

export async function regenerate(
  id: string,
  onText: (text: string) => void,
  signal?: AbortSignal,
): Promise<void> {
  const res = await post(`/sessions/${id}/regenerate`, undefined, signal);
  await readEventStream(res, chatEventHandler(onText));
}
