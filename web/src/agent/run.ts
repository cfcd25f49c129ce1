// The body of an agent run and the folders recently attached: pure rules, tested alone.
import type { AgentItem } from './transcript';

export interface RunBody {
  messages: { role: 'user' | 'assistant'; content: string }[];
  images: string[];
  model?: string;
}

/** The whole dialogue again (runs are stateless), then the new message. */
export function runBody(
  items: AgentItem[],
  text: string,
  images: string[],
  model?: string,
): RunBody {
  const messages: RunBody['messages'] = [];
  for (const i of items) {
    if (i.kind === 'user' || i.kind === 'assistant')
      messages.push({ role: i.kind, content: i.text });
  }
  messages.push({ role: 'user', content: text });
  return model ? { messages, images, model } : { messages, images };
}

/** The user item's text: the message, and a line counting the attached images. */
export function userItemText(text: string, imageCount: number): string {
  return imageCount > 0 ? `${text}\n[${imageCount} imagen(es) adjunta(s)]` : text;
}

export const RECENT_KEY = 'ruvo_recent_folders';
const RECENT_MAX = 6;

export function readRecent(raw: string | null): string[] {
  if (raw === null) return [];
  try {
    const parsed: unknown = JSON.parse(raw);
    return Array.isArray(parsed) ? parsed.filter((p): p is string => typeof p === 'string') : [];
  } catch {
    return [];
  }
}

/** Most recent first, no duplicates (exact comparison), at most six. */
export function recordRecent(list: string[], path: string): string[] {
  return [path, ...list.filter((p) => p !== path)].slice(0, RECENT_MAX);
}

/** A folder's label: its last component, trailing separators ignored. */
export function folderLabel(path: string): string {
  const trimmed = path.replace(/[/\\]+$/, '');
  return trimmed.slice(Math.max(trimmed.lastIndexOf('/'), trimmed.lastIndexOf('\\')) + 1);
}
