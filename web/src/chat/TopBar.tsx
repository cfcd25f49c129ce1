// Top-bar items of the chat view: share and Markdown export of the open conversation, and
// the model selector (also in the Code view).
import { useSyncExternalStore } from 'react';
import { shareLink, useFrameActions, useFrameState } from '../core';
import { chat } from './controller';
import { conversationMarkdown, exportFileName } from './logic';

export function ShareExport() {
  const { t, view } = useFrameState();
  const f = useFrameActions();
  const state = useSyncExternalStore(chat.subscribe, chat.getState);
  const id = state.conversationId;
  if (view !== 'chat' || !id || state.thread.length === 0) {
    return null;
  }
  const share = () => {
    navigator.clipboard?.writeText(shareLink(id)).catch(() => undefined);
    f.setNotice(t('chat.linkCopied'));
    setTimeout(() => f.setNotice(null), 2000);
  };
  const exportMd = () => {
    const title = chat.title() || 'chat';
    const blob = new Blob([conversationMarkdown(title, state.thread, t('you'))], {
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

export function ModelSelector() {
  const f = { ...useFrameState(), ...useFrameActions() };
  const { t } = f;
  if ((f.view !== 'chat' && f.view !== 'agent') || f.models.length === 0) {
    return null;
  }
  const chosen = f.models.find((m) => m.id === f.model);
  return (
    <label className="model-select" title={chosen?.description ?? ''}>
      <span className="muted small">{t('model')}</span>
      <select
        value={f.model ?? ''}
        aria-label={t('model')}
        onChange={(e) => f.setModel(e.target.value)}
      >
        {f.models.map((m) => {
          const off = (m as { disponible?: boolean }).disponible === false;
          return (
            <option key={m.id} value={m.id} disabled={off}>
              {(m.label || m.id) + (off ? ' · sin potencia aún' : '')}
            </option>
          );
        })}
      </select>
    </label>
  );
}
