// The data section of the settings screen: download of all data and import of exports.
import { useRef } from 'react';
import { api, exportLink, useFrame } from '../core';
import { chat } from './controller';

/**
 * The export is a plain navigation, which cannot carry the bearer token; the page first
 * trades the token for a short-lived single-use ticket and opens the address with it.
 * A refused ticket is reported to the caller instead of opening a page that would fail.
 */
async function openExport(): Promise<void> {
  // Open the window inside the click, so no popup blocker stops it, then point it at the file.
  const win = window.open('', '_blank');
  try {
    const { ticket } = await api.exportTicket();
    const url = exportLink() + (ticket ? '?ticket=' + encodeURIComponent(ticket) : '');
    if (win) {
      win.opener = null;
      win.location.href = url;
    } else {
      window.open(url, '_blank', 'noopener');
    }
  } catch (e) {
    win?.close();
    throw e;
  }
}

export function DataSettings() {
  const f = useFrame();
  const { t } = f;
  const input = useRef<HTMLInputElement>(null);
  const download = async () => {
    try {
      await openExport();
    } catch (e) {
      f.flashNotice(t('common.loadError', { error: String(e).slice(0, 120) }), 5000);
    }
  };
  const upload = async (file: File) => {
    f.setNotice(t('data.importing'));
    try {
      const r = await api.importChats(file);
      f.flashNotice(t('data.imported', { chats: r.imported, messages: r.messages }), 5000);
      void chat.reloadList();
    } catch (e) {
      f.flashNotice(t('data.importError', { error: String(e).slice(0, 120) }), 5000);
    }
  };
  return (
    <div className="data-settings">
      <h3>{t('sec.data')}</h3>
      <p className="muted small">{t('data.downloadDescription')}</p>
      <div className="choice-row">
        <button type="button" className="btn-ghost" onClick={() => void download()}>
          {t('download_data')}
        </button>
        <button type="button" className="btn-ghost" onClick={() => input.current?.click()}>
          {'⇪ ' + t('data.importChats')}
        </button>
        <input
          ref={input}
          type="file"
          accept=".json,application/json"
          hidden
          data-testid="import-input"
          onChange={(e) => {
            const file = e.target.files?.[0];
            e.target.value = '';
            if (file) void upload(file);
          }}
        />
      </div>
      <p className="muted small">{t('data.importHelp')}</p>
    </div>
  );
}
