// Pure rules of the conversation feature, kept apart from the components so they are tested
// on their own.

/** One entry of the thread, as the view holds it. */
export interface Message {
  id: string;
  role: 'user' | 'assistant';
  content: string;
  provider?: string;
  created_at?: string;
  images?: string[];
  thinking?: string;
  media?: unknown;
  rating?: 'up' | 'down' | null;
  startedAt?: number;
  endedAt?: number;
}

/** Characters revealed on one animation frame with `hidden` characters still hidden. */
export function revealStep(hidden: number): number {
  return Math.max(2, Math.min(14, Math.ceil(hidden / 22)));
}

/**
 * Shows streamed text at a steady pace, one animation frame at a time. A new piece asks for a
 * frame only when none is pending.
 */
export class PacedReveal {
  private full = '';
  private shown = 0;
  private frame: number | null = null;

  constructor(
    private readonly onShow: (text: string) => void,
    private readonly raf: (cb: () => void) => number = (cb) => requestAnimationFrame(cb),
    private readonly caf: (id: number) => void = (id) => cancelAnimationFrame(id),
  ) {}

  push(piece: string): void {
    this.full += piece;
    if (this.frame === null && this.shown < this.full.length) {
      this.frame = this.raf(this.tick);
    }
  }

  private tick = (): void => {
    this.frame = null;
    const hidden = this.full.length - this.shown;
    if (hidden <= 0) {
      return;
    }
    let next = this.shown + Math.min(hidden, revealStep(hidden));
    // Never show half of a surrogate pair.
    const code = this.full.charCodeAt(next - 1);
    if (code >= 0xd800 && code <= 0xdbff && next < this.full.length) {
      next++;
    }
    this.shown = next;
    this.onShow(this.full.slice(0, this.shown));
    if (this.shown < this.full.length) {
      this.frame = this.raf(this.tick);
    }
  };

  /** Stops revealing; what is shown stays. */
  stop(): void {
    if (this.frame !== null) {
      this.caf(this.frame);
      this.frame = null;
    }
  }

  get text(): string {
    return this.full;
  }

  get shownText(): string {
    return this.full.slice(0, this.shown);
  }
}

/** The Markdown export's file name: the title cut to 40 characters, unsafe characters out. */
export function exportFileName(title: string): string {
  const cut = Array.from(title).slice(0, 40).join('');
  return cut.replace(/[^A-Za-z0-9_\s\-áéíóúñÁÉÍÓÚÑ]/g, '') + '.md';
}

/** The Markdown export of a conversation. */
export function conversationMarkdown(title: string, messages: Message[], you: string): string {
  const parts = messages.map((m) => `**${m.role === 'user' ? you : 'ruvo'}:**\n\n${m.content}`);
  return `# ${title}\n\n${parts.join('\n\n---\n\n')}\n`;
}

export interface Source {
  title: string;
  url: string;
}

const SOURCE_LINK = /\[([^\]]*)\]\((https?:\/\/[^\s)]+)\)/g;

/**
 * Takes the sources out of an answer whose last line is "**Fuentes:**" followed by Markdown
 * links to http or https addresses. Without such links the content stays unchanged.
 */
export function extractSources(content: string): { body: string; sources: Source[] } {
  const trimmed = content.replace(/\s+$/, '');
  const cut = trimmed.lastIndexOf('\n');
  const line = trimmed.slice(cut + 1).trim();
  if (!line.startsWith('**Fuentes:**')) {
    return { body: content, sources: [] };
  }
  const sources: Source[] = [];
  for (const m of line.slice('**Fuentes:**'.length).matchAll(SOURCE_LINK)) {
    sources.push({ title: m[1], url: m[2] });
  }
  if (sources.length === 0) {
    return { body: content, sources: [] };
  }
  return { body: cut < 0 ? '' : trimmed.slice(0, cut), sources };
}

/** The thread's estimated context size in tokens (characters / 4). */
export function contextSize(messages: Message[]): number {
  let chars = 0;
  for (const m of messages) {
    chars += m.content.length + (m.thinking?.length ?? 0);
  }
  return Math.round(chars / 4);
}
