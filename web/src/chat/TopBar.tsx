// Top-bar items of the chat view: share and Markdown export of the open conversation, and
// the model selector (also in the Code view).
import { useSyncExternalStore } from 'react';
import { useFrameActions, useFrameState } from '../core';
import { chat } from './controller';
import { lazyPart } from '../core';

const ShareExportButtons = lazyPart(() =>
  import('./ShareExport').then((m) => ({ default: m.ShareExportButtons })),
);

export function ShareExport() {
  const { view } = useFrameState();
  const state = useSyncExternalStore(chat.subscribe, chat.getState);
  const id = state.conversationId;
  if (view !== 'chat' || !id || state.thread.length === 0) {
    return null;
  }
  return <ShareExportButtons id={id} thread={state.thread} />;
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
