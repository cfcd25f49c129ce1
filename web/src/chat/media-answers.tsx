// Media answers plugged into the conversation: a send for media is taken before it streams,
// media made here is kept in this browser and put back when its conversation opens again.
// The routing, the browser store and the player are a chunk of their own, fetched on the first
// send or conversation that needs them (or earlier, when the page is idle).

import { api, loadOnce, useFrameState } from '../core';
import { chat } from './controller';
import { chatExtension, type MediaRendererProps } from './extensions';
import type { Message } from './logic';
import type { MediaCache, MediaRecord } from './media';
import { lazyPart } from '../core';

/** Fetches the media code once; a failed fetch is tried again on the next call. */
export const loadMedia = loadOnce(() => import('./media'));

let shared: MediaCache | null = null;
/** One cache for the page, opened on first use. */
async function pageCache(): Promise<MediaCache> {
  const m = await loadMedia();
  shared ??= m.indexedDbMediaCache();
  return shared;
}

const MediaView = lazyPart(() => loadMedia().then((m) => ({ default: m.MediaView })));

function MediaAnswer({ media }: MediaRendererProps) {
  const { t } = useFrameState();
  return <MediaView record={media as MediaRecord} t={t} />;
}

/** The media extension; tests bring their own cache. */
export function mediaAnswers(cache: () => MediaCache | Promise<MediaCache> = pageCache) {
  return chatExtension({
    id: 'media',
    beforeSend: async (out, answer) => {
      const m = await loadMedia();
      return m.routeMedia(
        {
          text: out.text,
          images: out.images.map((i) => i.url),
          model: out.model,
          conversationId: out.conversationId,
        },
        {
          api,
          cache: await cache(),
          update: (patch) => answer.update(patch as Partial<Message>),
          reloadConversations: () => void chat.reloadList(),
        },
      );
    },
    opened: async (messages) => (await loadMedia()).restoreMedia(messages, await cache()),
    mediaRenderer: MediaAnswer,
  });
}
