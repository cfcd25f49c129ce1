// The one composer, drawn for whichever view declares one: a growing one-row field (Enter
// sends, Shift+Enter breaks the line), attachments by chooser, paste or drop where the view
// takes them, the attach menu, and Send that becomes Stop while busy.
import {
  createContext,
  useContext,
  useRef,
  useState,
  type ClipboardEvent,
  type DragEvent,
} from 'react';
import { useBusy } from './busy';
import { useComposerDraft, type ComposerStore } from './composer-store';
import type { ComposerConfig, ComposerHookProps } from './features';
import { useFeatures, useFrameState, type ViewId } from './frame-context';
import { Menu } from './lazy-menu';
import { MenuItem } from './MenuItem';

export const ComposerStoreContext = createContext<ComposerStore | null>(null);

function readDataUrl(file: File): Promise<string> {
  return new Promise((resolve, reject) => {
    const r = new FileReader();
    r.onload = () => resolve(String(r.result));
    r.onerror = () => reject(r.error);
    r.readAsDataURL(file);
  });
}

/** Whether the chooser's filter lets a file's media type or extension through. */
export function accepts(accept: string, file: { name: string; type: string }): boolean {
  const name = file.name.toLowerCase();
  return accept.split(',').some((raw) => {
    const a = raw.trim().toLowerCase();
    if (!a) return false;
    if (a.startsWith('.')) return name.endsWith(a);
    if (a.endsWith('/*')) return file.type.startsWith(a.slice(0, -1));
    return file.type === a;
  });
}

export function Composer({ view, config }: { view: ViewId; config: ComposerConfig }) {
  const { t } = useFrameState();
  const features = useFeatures();
  const store = useContext(ComposerStoreContext);
  if (!store) throw new Error('Composer outside the frame');
  const draft = useComposerDraft(store, view);
  const busy = useBusy();
  const [menu, setMenu] = useState(false);
  const chooser = useRef<HTMLInputElement>(null);
  const plus = useRef<HTMLButtonElement>(null);
  const field = useRef<HTMLTextAreaElement>(null);
  const stopOrSend = useRef<HTMLButtonElement>(null);
  const hooks = features.composerHooks ?? [];
  const rows = (features.attachRows ?? []).filter((r) => !r.views || r.views.includes(view));
  const { text, images, files } = draft;
  const setText = (next: string) => store.update(view, () => ({ text: next }));
  const hookProps: ComposerHookProps = { view, text, setText };

  const take = async (list: FileList | File[]) => {
    for (const file of Array.from(list)) {
      // The chooser filters by itself; paste and drop do not, so check the same way.
      if (!config.accept || !accepts(config.accept, file)) continue;
      try {
        const url = await readDataUrl(file);
        if (file.type.startsWith('image/')) {
          const image = { name: file.name || 'imagen', url };
          store.update(view, (d) => ({ images: [...d.images, image] }));
        } else {
          const one = { name: file.name || 'archivo', data: url.slice(url.indexOf(',') + 1) };
          store.update(view, (d) => ({ files: [...d.files, one] }));
        }
      } catch {
        // An unreadable file is left out.
      }
    }
  };

  const submit = () => {
    const trimmed = text.trim();
    if (!trimmed && images.length === 0 && files.length === 0) return;
    if (busy && config.whileBusy === 'hold') return;
    let out: string | null = trimmed;
    for (const h of hooks) {
      if (out === null || !h.beforeSubmit) continue;
      out = h.beforeSubmit(out, view);
    }
    if (out === null) {
      store.update(view, () => ({ text: '' }));
      return;
    }
    store.update(view, () => ({ text: '', images: [], files: [] }));
    void config.submit({ text: out, images, files });
  };

  const onPaste = (e: ClipboardEvent<HTMLTextAreaElement>) => {
    if (config.pasteDrop && e.clipboardData.files.length > 0) {
      e.preventDefault();
      void take(e.clipboardData.files);
    }
  };
  const onDrop = (e: DragEvent<HTMLDivElement>) => {
    if (config.pasteDrop && e.dataTransfer.files.length > 0) {
      e.preventDefault();
      void take(e.dataTransfer.files);
    }
  };

  const canSend = !!text.trim() || images.length > 0 || files.length > 0;
  const placeholder = t(config.placeholder);
  const remove = (kind: 'images' | 'files', i: number) => {
    store.update(view, (d) => ({ [kind]: d[kind].filter((_, k) => k !== i) }));
    field.current?.focus();
  };
  return (
    <div
      className="composer"
      data-testid="composer"
      onDragOver={config.pasteDrop ? (e) => e.preventDefault() : undefined}
      onDrop={onDrop}
    >
      {hooks.map((h) => h.Popup && <h.Popup key={h.id} {...hookProps} />)}
      {(images.length > 0 || files.length > 0) && (
        <div className="attachments">
          {images.map((img, i) => (
            <span key={'i' + i} className="thumb">
              <img src={img.url} alt={img.name} />
              <button
                type="button"
                aria-label={t('common.remove') + ' ' + img.name}
                title={t('common.remove')}
                onClick={() => remove('images', i)}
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
                aria-label={t('common.remove') + ' ' + file.name}
                title={t('common.remove')}
                onClick={() => remove('files', i)}
              >
                ×
              </button>
            </span>
          ))}
        </div>
      )}
      <div className="composer-row">
        {config.accept !== undefined && (
          <div className="attach">
            <button
              ref={plus}
              type="button"
              className="icon-btn"
              aria-label={t('common.add')}
              title={t('attachments.add')}
              aria-haspopup="menu"
              aria-expanded={menu}
              onClick={() => setMenu((v) => !v)}
            >
              +
            </button>
            {menu && (
              <Menu
                trigger={plus}
                label={t('attachments.add')}
                className="attach-menu"
                onClose={() => setMenu(false)}
              >
                <MenuItem
                  onSelect={() => {
                    setMenu(false);
                    chooser.current?.click();
                  }}
                >
                  {t('attachments.filesPhotos')}
                </MenuItem>
                {rows.map((r) => (
                  <r.C key={r.id} view={view} t={t} close={() => setMenu(false)} />
                ))}
              </Menu>
            )}
            <input
              ref={chooser}
              type="file"
              multiple
              accept={config.accept}
              hidden
              data-testid="attach-input"
              onChange={(e) => {
                if (e.target.files) void take(e.target.files);
                e.target.value = '';
              }}
            />
          </div>
        )}
        <textarea
          ref={field}
          className="composer-input"
          rows={1}
          value={text}
          placeholder={placeholder}
          aria-label={placeholder}
          onChange={(e) => setText(e.target.value)}
          onPaste={onPaste}
          onKeyDown={(e) => {
            for (const h of hooks) {
              if (h.onKeyDown?.(e, hookProps)) return;
            }
            if (e.key === 'Enter' && !e.shiftKey && !e.nativeEvent.isComposing) {
              e.preventDefault();
              submit();
            }
          }}
        />
        {/* One button whose role changes, so focus stays on it when Send turns into Stop. */}
        <button
          ref={stopOrSend}
          type="button"
          className={busy ? 'send-btn stop' : 'send-btn'}
          aria-label={busy ? 'Detener' : 'Enviar'}
          title={busy ? 'Detener' : 'Enviar'}
          disabled={busy ? !config.stop : !canSend}
          onClick={busy ? () => config.stop?.() : submit}
        >
          {busy ? '■' : '↑'}
        </button>
      </div>
    </div>
  );
}
