// The composer of the chat view: a growing one-row field (Enter sends, Shift+Enter breaks the
// line), attachments by chooser, paste or drop, and Send that becomes Stop while busy.
import { useRef, useState, useSyncExternalStore, type ClipboardEvent, type DragEvent } from 'react';
import { useFrame } from '../core';
import { chat, type FileAttachment, type ImageAttachment } from './controller';

const ACCEPT = 'image/*,.pdf,.docx,.xlsx,.txt,.md,.csv,.json,.log';

function readDataUrl(file: File): Promise<string> {
  return new Promise((resolve, reject) => {
    const r = new FileReader();
    r.onload = () => resolve(String(r.result));
    r.onerror = () => reject(r.error);
    r.readAsDataURL(file);
  });
}

export function Composer() {
  const f = useFrame();
  const { t } = f;
  const state = useSyncExternalStore(chat.subscribe, chat.getState);
  const [images, setImages] = useState<ImageAttachment[]>([]);
  const [files, setFiles] = useState<FileAttachment[]>([]);
  const [menu, setMenu] = useState(false);
  const chooser = useRef<HTMLInputElement>(null);
  if (f.view !== 'chat') {
    return null;
  }
  const text = f.draft;

  const take = async (list: FileList | File[]) => {
    for (const file of Array.from(list)) {
      try {
        const url = await readDataUrl(file);
        if (file.type.startsWith('image/')) {
          setImages((xs) => [...xs, { name: file.name || 'imagen', url }]);
        } else {
          setFiles((xs) => [
            ...xs,
            { name: file.name || 'archivo', data: url.slice(url.indexOf(',') + 1) },
          ]);
        }
      } catch {
        // An unreadable file is left out.
      }
    }
  };

  const submit = () => {
    const trimmed = text.trim();
    if (!trimmed && images.length === 0 && files.length === 0) return;
    f.setDraft('');
    const imgs = images;
    const fls = files;
    setImages([]);
    setFiles([]);
    void chat.submit(trimmed, imgs, fls);
  };

  const onPaste = (e: ClipboardEvent<HTMLTextAreaElement>) => {
    if (e.clipboardData.files.length > 0) {
      e.preventDefault();
      void take(e.clipboardData.files);
    }
  };
  const onDrop = (e: DragEvent<HTMLDivElement>) => {
    if (e.dataTransfer.files.length > 0) {
      e.preventDefault();
      void take(e.dataTransfer.files);
    }
  };

  const canSend = !!text.trim() || images.length > 0 || files.length > 0;
  return (
    <div
      className="composer"
      data-testid="composer"
      onDragOver={(e) => e.preventDefault()}
      onDrop={onDrop}
    >
      {(images.length > 0 || files.length > 0) && (
        <div className="attachments">
          {images.map((img, i) => (
            <span key={'i' + i} className="thumb">
              <img src={img.url} alt={img.name} />
              <button
                type="button"
                aria-label={t('common.remove')}
                title={t('common.remove')}
                onClick={() => setImages((xs) => xs.filter((_, k) => k !== i))}
              >
                ×
              </button>
            </span>
          ))}
          {files.map((file, i) => (
            <span key={'f' + i} className="chip file-chip">
              {file.name}
              <button
                type="button"
                aria-label={t('common.remove')}
                title={t('common.remove')}
                onClick={() => setFiles((xs) => xs.filter((_, k) => k !== i))}
              >
                ×
              </button>
            </span>
          ))}
        </div>
      )}
      <div className="composer-row">
        <button
          type="button"
          className="icon-btn"
          aria-label={t('common.add')}
          title={t('attachments.add')}
          onClick={() => setMenu((v) => !v)}
        >
          +
        </button>
        {menu && (
          <>
            <div className="menu-backdrop" onClick={() => setMenu(false)} />
            <div className="attach-menu" role="menu">
              <button
                type="button"
                role="menuitem"
                onClick={() => {
                  setMenu(false);
                  chooser.current?.click();
                }}
              >
                {t('attachments.filesPhotos')}
              </button>
            </div>
          </>
        )}
        <input
          ref={chooser}
          type="file"
          multiple
          accept={ACCEPT}
          hidden
          data-testid="attach-input"
          onChange={(e) => {
            if (e.target.files) void take(e.target.files);
            e.target.value = '';
          }}
        />
        <textarea
          className="composer-input"
          rows={1}
          value={text}
          placeholder={t('ph.chat')}
          aria-label={t('ph.chat')}
          onChange={(e) => f.setDraft(e.target.value)}
          onPaste={onPaste}
          onKeyDown={(e) => {
            if (e.key === 'Enter' && !e.shiftKey && !e.nativeEvent.isComposing) {
              e.preventDefault();
              submit();
            }
          }}
        />
        {state.busy ? (
          <button
            type="button"
            className="send-btn stop"
            aria-label="Detener"
            title="Detener"
            onClick={() => chat.stop()}
          >
            ■
          </button>
        ) : (
          <button
            type="button"
            className="send-btn"
            aria-label="Enviar"
            title="Enviar"
            disabled={!canSend}
            onClick={submit}
          >
            ↑
          </button>
        )}
      </div>
    </div>
  );
}
