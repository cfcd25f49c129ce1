// Server-sent-event framing of JSON events: blocks separated by blank lines, the "data:"
// lines of a block joined into one JSON object. No imports, so it can be measured alone.

/** One decoded event: a JSON object whose `type` names it. */
export interface StreamEvent {
  type?: unknown;
  [field: string]: unknown;
}

const LF = 10;
const CR = 13;

// What a piece that completes no block yields. Most pieces of a streamed body complete
// nothing, and sharing one frozen list spares an allocation per piece.
const NO_EVENTS: readonly StreamEvent[] = Object.freeze([]);

/**
 * Incremental decoder. `buffer` only ever holds the text of one incomplete block, so
 * memory stays bounded however long the stream runs.
 */
export class EventStreamDecoder {
  // The incomplete block. Pieces are appended with `+`, which V8 keeps as a rope until the
  // text is read, so a block that arrives one character at a time is flattened once, when
  // its separator arrives, not once per piece. Only new pieces are ever searched.
  private pending = '';
  // The code of the last character received, 0 when nothing is pending: a "\r" may pair
  // with a "\n" at the start of the next piece, and a "\n" may form a separator with one.
  private lastCode = 0;

  /** The text received but not yet decoded (line breaks already normalised to "\n"). */
  get buffer(): string {
    return this.pending;
  }

  /** Takes a piece of body text; returns the events of the blocks it completes, in order. */
  push(piece: string): readonly StreamEvent[] {
    if (piece.length === 0) {
      return NO_EVENTS;
    }
    let text = piece;
    if (this.lastCode === CR && text.charCodeAt(0) === LF) {
      // A "\r" ending the previous piece pairs up with this "\n": keep only the "\n".
      this.pending = this.pending.slice(0, -1);
      this.lastCode =
        this.pending.length > 0 ? this.pending.charCodeAt(this.pending.length - 1) : 0;
    }
    if (text.length > 1 && text.indexOf('\r\n') !== -1) {
      text = text.replace(/\r\n/g, '\n');
    }
    const joinsSeparator = this.lastCode === LF && text.charCodeAt(0) === LF;
    this.lastCode = text.charCodeAt(text.length - 1);
    if (!joinsSeparator && (text.length < 2 || text.indexOf('\n\n') === -1)) {
      this.pending += text;
      return NO_EVENTS;
    }
    const whole = this.pending + text;
    const events: StreamEvent[] = [];
    let start = 0;
    for (let end = whole.indexOf('\n\n'); end !== -1; end = whole.indexOf('\n\n', start)) {
      decodeBlock(whole.slice(start, end), events);
      start = end + 2;
    }
    this.pending = whole.slice(start);
    if (this.pending.length === 0) {
      // The text ends with a separator: nothing is pending, so no pairing can follow.
      this.lastCode = 0;
    }
    return events;
  }

  /** Called once after the body has ended: decodes a last block not closed by a blank line. */
  finish(): readonly StreamEvent[] {
    const rest = this.pending;
    this.pending = '';
    this.lastCode = 0;
    if (rest.trim() === '') {
      return NO_EVENTS;
    }
    return this.decode([rest]);
  }

  /** Decodes whole blocks: their "data:" lines joined with "\n" form one JSON event. */
  decode(blocks: readonly string[]): StreamEvent[] {
    const events: StreamEvent[] = [];
    for (const block of blocks) {
      decodeBlock(block, events);
    }
    return events;
  }
}

function decodeBlock(block: string, events: StreamEvent[]): void {
  let json: string;
  if (block.indexOf('\n') === -1) {
    // The common block is one data line; skip the line splitting.
    if (!block.startsWith('data:')) {
      return;
    }
    json = block.slice(5);
  } else {
    const data: string[] = [];
    for (const line of block.split('\n')) {
      if (line.startsWith('data:')) {
        data.push(line.slice(5).trimStart());
      }
    }
    json = data.join('\n');
  }
  const value = parseJson(json);
  // Only objects can be events; a bare number or null would break every handler.
  if (value !== null && typeof value === 'object' && !Array.isArray(value)) {
    events.push(value as StreamEvent);
  }
}

// The JSON value of a data text with the blanks after "data:" removed, or undefined. The
// parser skips spaces and tabs itself, so the text is trimmed only when it fails: other
// blanks (a no-break space, say) are not JSON white space.
function parseJson(json: string): unknown {
  try {
    return JSON.parse(json);
  } catch {
    const trimmed = json.trimStart();
    if (trimmed === json) {
      return undefined;
    }
    try {
      return JSON.parse(trimmed);
    } catch {
      return undefined;
    }
  }
}
