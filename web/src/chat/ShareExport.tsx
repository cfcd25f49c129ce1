// Share and Markdown export of the open conversation: shown only once a conversation has
// messages, so their code comes with the first one (a chunk of its own).
import { shareLink, useFrameActions, useFrameState } from '../core';
import { chat } from './controller';
import { conversationMarkdown, exportFileName, type Message } from './logic';

export function ShareExportButtons({ id, thread }: { id: string; thread: Message[] }) {
  const { t } = useFrameState();
  const f = useFrameActions();
  const share = () => {
    navigator.clipboard?.writeText(shareLink(id)).catch(() => undefined);
    f.flashNotice(t('chat.linkCopied'), 2000);
  };
  const exportMd = () => {
    const title = chat.title() || 'chat';
    const blob = new Blob([conversationMarkdown(title, thread, t('you'))], {
      type: 'text/markdown',
    });
    const url = URL.createObjectURL(blob);
    const a = document.createElement('a');
    a.href = url;
    a.download = exportFileName(title);
    document.body.appendChild(a);
    a.click();
    a.remove();
    setTimeout(() => URL.revokeObjectURL(url), 1000);
  };
  return (
    <>
      <button
        type="button"
        className="icon-btn"
        title={t('chat.publicLink')}
        aria-label={t('chat.publicLink')}
        onClick={share}
      >
        ⤴
      </button>
      <button
        type="button"
        className="icon-btn"
        title={t('chat.downloadMarkdown')}
        aria-label={t('chat.downloadMarkdown')}
        onClick={exportMd}
      >
        ⤓
      </button>
    </>
  );
}
