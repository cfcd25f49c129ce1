// Streamed answers: server-sent-event framing of JSON events over a POST response body.
// Conversation streams and agent runs share the decoder and the reading loop.
import { authHeaders, hostedOrigin, localOrigin } from './api';
import { EventStreamDecoder, type StreamEvent } from './event-stream';

export { EventStreamDecoder, type StreamEvent };

/** The error of a refused request: its message is the reply body, or the status text. */
export class StreamRequestError extends Error {
  readonly status: number;
  constructor(message: string, status: number) {
    // The name stays "Error": callers show a failure as its text form, "Error: " and the message.
    super(message);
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

/** One path segment, encoded as the API client does it. */
const seg = (id: string) => encodeURIComponent(id);

async function post(
  path: string,
  body: unknown,
  signal?: AbortSignal,
  origin: string = hostedOrigin,
): Promise<Response> {
  const headers: Record<string, string> = { ...authHeaders() };
  const init: RequestInit = { method: 'POST', headers, signal };
  if (body !== undefined) {
    headers['Content-Type'] = 'application/json';
    init.body = JSON.stringify(body);
  }
  return fetch(origin + path, init);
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
  const res = await post(`/sessions/${seg(id)}/stream`, body, signal);
  await readEventStream(res, chatEventHandler(onText, onThinking));
}

export async function editMessage(
  id: string,
  index: number,
  content: string,
  onText: (text: string) => void,
  signal?: AbortSignal,
): Promise<void> {
  const res = await post(`/sessions/${seg(id)}/edit`, { index, content }, signal);
  await readEventStream(res, chatEventHandler(onText));
}

export async function regenerate(
  id: string,
  onText: (text: string) => void,
  signal?: AbortSignal,
): Promise<void> {
  const res = await post(`/sessions/${seg(id)}/regenerate`, undefined, signal);
  await readEventStream(res, chatEventHandler(onText));
}

/** The body of an agent run: the whole dialogue again, the images as data URLs, the model. */
export interface AgentRunRequest {
  messages: { role: 'user' | 'assistant'; content: string }[];
  images: string[];
  model?: string;
}

/**
 * Runs the agent on the local backend, handing over each event as it arrives. Unlike a
 * conversation stream an "error" event does not end the reading: the caller applies it.
 * A refusal fails with the reply body as the message, so it reads "Error: " + body.
 */
export async function runAgent(
  req: AgentRunRequest,
  onEvent: (event: StreamEvent) => void,
  signal?: AbortSignal,
): Promise<void> {
  const res = await post('/agent/run', req, signal, localOrigin);
  await readEventStream(res, onEvent);
}
