import type { Lookup } from '../../core';
import type { MediaRecord } from './cache';

/** The record as a data URL, so nothing is fetched to show it. */
export function mediaUrl(record: MediaRecord): string {
  return `data:${record.mime ?? ''};base64,${record.b64 ?? ''}`;
}

/** A media answer: a picture, a player, or a download for anything else. */
export function MediaView({ record, t }: { record: MediaRecord; t: Lookup }) {
  const mime = record.mime ?? '';
  const src = mediaUrl(record);
  if (mime.startsWith('image/')) {
    return <img className="media-answer" src={src} alt="imagen generada" />;
  }
  if (mime.startsWith('video/')) {
    return <video className="media-answer" src={src} controls />;
  }
  if (mime.startsWith('audio/')) {
    return <audio className="media-answer" src={src} controls />;
  }
  return (
    <a className="media-answer" href={src} download>
      {t('media.download')}
    </a>
  );
}
