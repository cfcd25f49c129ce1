// Turning a longer answer into a Word, Excel or PDF file made by the hosted API.

import type { Lookup } from '../../core';

export type DocumentFormat = 'docx' | 'xlsx' | 'pdf';

export const DOCUMENT_FORMATS: readonly { format: DocumentFormat; label: string }[] = [
  { format: 'docx', label: 'W' },
  { format: 'xlsx', label: 'X' },
  { format: 'pdf', label: 'PDF' },
];

const FALLBACK_TITLE = 'documento ruvo';

/** Answers this long or shorter are not worth a document. */
export function offersDocuments(text: string): boolean {
  return [...text].length > 60;
}

export function documentTitle(conversationTitle: string | null | undefined): string {
  return conversationTitle?.trim() ? conversationTitle : FALLBACK_TITLE;
}

/**
 * The download name: the title's first 40 characters, keeping only ASCII letters, digits,
 * underscores, white space, hyphens and Spanish accented vowels and ñ. A title with nothing
 * left (all emoji or another script) would leave a bare ".pdf", which file managers hide, so
 * that one is named like an untitled conversation instead.
 */
export function documentFileName(title: string, format: DocumentFormat): string {
  const kept = [...title]
    .slice(0, 40)
    .join('')
    .replace(/[^A-Za-z0-9_\s\-áéíóúñÁÉÍÓÚÑ]/g, '');
  return (kept.trim() ? kept : FALLBACK_TITLE) + '.' + format;
}

/** The notice for a failed generation, with the failure text cut to 100 characters. */
export function documentError(t: Lookup, format: DocumentFormat, error: unknown): string {
  const text = error instanceof Error ? error.message : String(error);
  return t('documents.error', { format, error: text.slice(0, 100) });
}

export interface DocumentDeps {
  generate(format: DocumentFormat, title: string, content: string): Promise<Blob>;
  save(blob: Blob, fileName: string): void;
  notify(text: string, ms: number): void;
  t: Lookup;
}

/** Asks for the file and saves it; a failure becomes a notice for 3.5 seconds. */
export async function downloadDocument(
  deps: DocumentDeps,
  format: DocumentFormat,
  conversationTitle: string | null,
  content: string,
): Promise<void> {
  const title = documentTitle(conversationTitle);
  try {
    const blob = await deps.generate(format, title, content);
    deps.save(blob, documentFileName(title, format));
  } catch (e) {
    deps.notify(documentError(deps.t, format, e), 3500);
  }
}

/** Saves a blob through a temporary link, as a browser download. */
export function saveBlob(blob: Blob, fileName: string): void {
  const url = URL.createObjectURL(blob);
  const a = document.createElement('a');
  a.href = url;
  a.download = fileName;
  a.rel = 'noopener';
  document.body.appendChild(a);
  a.click();
  a.remove();
  // The download has its own reference by now; give slow engines a moment all the same.
  setTimeout(() => URL.revokeObjectURL(url), 10_000);
}
