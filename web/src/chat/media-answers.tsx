// Media answers plugged into the conversation: a send for media is taken before it streams,
// media made here is kept in this browser and put back when its conversation opens again.
import { api, useFrameState } from '../core';
import { chat } from './controller';
import { chatExtension, type MediaRendererProps } from './extensions';
import type { Message } from './logic';
import {
  indexedDbMediaCache,
  MediaView,
  restoreMedia,
  routeMedia,
  type MediaCache,
  type MediaRecord,
} from './media';

let shared: MediaCache | null = null;
/** One cache for the page, opened on first use. */
function pageCache(): MediaCache {
  shared ??= indexedDbMediaCache();
  return shared;
}

function MediaAnswer({ media }: MediaRendererProps) {
  const { t } = useFrameState();
  return <MediaView record={media as MediaRecord} t={t} />;
}

/** The media extension; tests bring their own cache. */
export function mediaAnswers(cache: () => MediaCache = pageCache) {
  return chatExtension({
    id: 'media',
    beforeSend: (out, answer) =>
      routeMedia(
        {
          text: out.text,
          images: out.images.map((i) => i.url),
          model: out.model,
          conversationId: out.conversationId,
        },
        {
          api,
          cache: cache(),
          update: (patch) => answer.update(patch as Partial<Message>),
          reloadConversations: () => void chat.reloadList(),
        },
      ),
    opened: (messages) => restoreMedia(messages, cache()),
    mediaRenderer: MediaAnswer,
  });
}
