import { useState } from 'react';
import type { Lookup, TextKey } from '../../core';
import { DOCUMENT_FORMATS, offersDocuments, type DocumentFormat } from './documents';

const TOOLTIPS: Record<DocumentFormat, TextKey> = {
  docx: 'chat.downloadWord',
  xlsx: 'chat.downloadExcel',
  pdf: 'chat.downloadPdf',
};

export interface DocumentButtonsProps {
  content: string;
  t: Lookup;
  onDownload(format: DocumentFormat): Promise<void>;
}

/** "W", "X" and "PDF" for an answer long enough to be a document; nothing otherwise. */
export function DocumentButtons({ content, t, onDownload }: DocumentButtonsProps) {
  const [pending, setPending] = useState<DocumentFormat | null>(null);
  if (!offersDocuments(content)) {
    return null;
  }
  const run = (format: DocumentFormat) => {
    setPending(format);
    void onDownload(format).finally(() => setPending(null));
  };
  return (
    <>
      {DOCUMENT_FORMATS.map(({ format, label }) => (
        <button
          key={format}
          type="button"
          className="act"
          title={t(TOOLTIPS[format])}
          aria-label={t(TOOLTIPS[format])}
          aria-busy={pending === format}
          disabled={pending !== null}
          onClick={() => run(format)}
        >
          {label}
        </button>
      ))}
    </>
  );
}
