// The artifacts view: the list beside a live preview, with editing, versions, sharing,
// download and a separate window. Loaded on first use; extraction does not need it.
//
// Artifact code is the model's HTML. It only ever runs inside a frame sandboxed to scripts
// alone, whose origin is opaque: never as a page of the app's own origin, where it could read
// the session token.

import { useEffect, useRef, useState, useSyncExternalStore } from 'react';
import { api, hostedOrigin, useFrame, type Lookup } from '../../core';
import { saveBlob } from '../documents';
import { feedPreview, PREVIEW_URL, previewFrame, SANDBOX } from './preview';
import type { Artifact, ArtifactsState, ArtifactStore } from './store';
import { applyEdit, restoreVersion, select } from './store';
import './artifacts.css';

export interface ArtifactsViewProps {
  state: ArtifactsState;
  t: Lookup;
  onSelect(id: string): void;
  onApply(id: string, code: string): void;
  /** Makes stored version `k` (from 1) current. */
  onRestore(id: string, k: number): void;
  publish(title: string, html: string): Promise<{ url: string }>;
  /** Where published paths live. */
  origin: string;
  notify(text: string, ms: number): void;
  /** Opens a blank window; `window.open` unless a test brings its own. */
  openWindow?: () => Window | null;
}

/** Downloads the code as an HTML file named after the title's first 30 characters. */
export function downloadHtml(a: Pick<Artifact, 'title' | 'code'>): void {
  const name = [...a.title].slice(0, 30).join('') + '.html';
  saveBlob(new Blob([a.code], { type: 'text/html' }), name);
}

/**
 * Shows the code in a new window made only of a full-window frame with the preview's sandbox.
 * The window itself is the app's blank page; the code never runs in it, it only goes to the
 * frame by message.
 */
export function openSandboxed(
  a: Pick<Artifact, 'title' | 'code'>,
  openWindow: () => Window | null = () => window.open('', '_blank'),
): void {
  const w = openWindow();
  if (!w) {
    return;
  }
  const doc = w.document;
  doc.title = a.title;
  const style = doc.createElement('style');
  style.textContent =
    'html,body{margin:0;height:100%;background:#fff}' +
    'iframe{display:block;border:0;width:100%;height:100%}';
  doc.head.replaceChildren(style);
  const title = doc.createElement('title');
  title.textContent = a.title;
  doc.head.appendChild(title);
  const frame = previewFrame(doc, a.title);
  feedPreview(frame, a.code, w);
  doc.body.replaceChildren(frame);
  try {
    w.opener = null;
  } catch {
    // Some engines keep `opener` read-only; the frame cannot reach it either way.
  }
}

/** The live preview of one version of the code. */
function PreviewFrame({ code, title }: { code: string; title: string }) {
  const ref = useRef<HTMLIFrameElement>(null);
  useEffect(() => (ref.current ? feedPreview(ref.current, code) : undefined), [code]);
  return (
    <iframe
      ref={ref}
      className="artifact-frame"
      sandbox={SANDBOX}
      src={PREVIEW_URL}
      title={title}
    />
  );
}

function VersionChooser({ a, onRestore }: { a: Artifact; onRestore(k: number): void }) {
  const versions = a.versions ?? [];
  if (versions.length === 0) {
    return null;
  }
  return (
    <select
      className="artifact-versions"
      aria-label="Versiones"
      value="current"
      onChange={(e) => {
        const k = Number(e.target.value);
        if (k > 0) {
          onRestore(k);
        }
      }}
    >
      <option value="current">{`v${versions.length + 1} (actual)`}</option>
      {versions.map((_, i) => (
        <option key={i} value={i + 1}>{`Restaurar v${i + 1}`}</option>
      ))}
    </select>
  );
}

export function ArtifactsView(props: ArtifactsViewProps) {
  const { state, t } = props;
  const [editing, setEditing] = useState<{ id: string; draft: string } | null>(null);
  const current = state.items.find((a) => a.id === state.selected) ?? null;
  const draft = editing && current && editing.id === current.id ? editing.draft : null;

  const share = async (a: Artifact) => {
    let url: string;
    try {
      url = (await props.publish(a.title, a.code)).url;
    } catch {
      props.notify(t('artifacts.publishError'), 3500);
      return;
    }
    try {
      await navigator.clipboard.writeText(props.origin + url);
    } catch {
      // A refused clipboard still leaves the artifact published.
    }
    props.notify(t('artifacts.linkCopied'), 2000);
  };

  return (
    <div className="artifacts-view">
      <h2>{t('artifacts.title')}</h2>
      {state.items.length === 0 ? (
        <p className="muted">{t('artifacts.description')}</p>
      ) : (
        <div className="artifacts-body">
          <ul className="artifact-list" aria-label={t('artifacts.title')}>
            {state.items.map((a) => (
              <li key={a.id}>
                <button
                  type="button"
                  className={a.id === state.selected ? 'artifact-row on' : 'artifact-row'}
                  aria-current={a.id === state.selected ? 'true' : undefined}
                  onClick={() => props.onSelect(a.id)}
                >
                  <span aria-hidden="true">◇</span>
                  <span className="artifact-title">{a.title}</span>
                  <span className="artifact-kind">{a.lang}</span>
                </button>
              </li>
            ))}
          </ul>
          <section className="artifact-preview">
            {!current ? (
              <p className="muted artifact-empty">{t('artifacts.choose')}</p>
            ) : (
              <>
                <div className="artifact-bar">
                  <strong className="artifact-bar-title">{current.title}</strong>
                  <VersionChooser a={current} onRestore={(k) => props.onRestore(current.id, k)} />
                  <button
                    type="button"
                    className="act"
                    onClick={() =>
                      setEditing(draft === null ? { id: current.id, draft: current.code } : null)
                    }
                  >
                    {draft === null ? `✎ ${t('common.edit')}` : t('common.cancel')}
                  </button>
                  <button
                    type="button"
                    className="act"
                    title={t('artifacts.share')}
                    onClick={() => void share(current)}
                  >
                    {`↗ ${t('artifacts.share')}`}
                  </button>
                  <button
                    type="button"
                    className="act"
                    title={t('artifacts.downloadHtml')}
                    aria-label={t('artifacts.downloadHtml')}
                    onClick={() => downloadHtml(current)}
                  >
                    ⤓
                  </button>
                  <button
                    type="button"
                    className="act"
                    onClick={() => openSandboxed(current, props.openWindow)}
                  >
                    {t('common.open')}
                  </button>
                </div>
                {draft !== null ? (
                  <div className="artifact-editor">
                    <textarea
                      spellCheck={false}
                      aria-label={current.title}
                      value={draft}
                      onChange={(e) => setEditing({ id: current.id, draft: e.target.value })}
                    />
                    <button
                      type="button"
                      className="btn"
                      onClick={() => {
                        props.onApply(current.id, draft);
                        setEditing(null);
                      }}
                    >
                      {t('artifacts.apply')}
                    </button>
                  </div>
                ) : (
                  // A new frame for every change: its page takes one document only.
                  <PreviewFrame
                    key={`${current.id}\n${current.code}`}
                    code={current.code}
                    title={current.title}
                  />
                )}
              </>
            )}
          </section>
        </div>
      )}
    </div>
  );
}

/** The view over a store, with the frame's notice and the API client. */
export default function ArtifactsScreen({ store }: { store: ArtifactStore }) {
  const frame = useFrame();
  const state = useSyncExternalStore(store.subscribe, store.getSnapshot);
  return (
    <ArtifactsView
      state={state}
      t={frame.t}
      onSelect={(id) => store.update((s) => select(s, id))}
      onApply={(id, code) => store.update((s) => applyEdit(s, id, code))}
      onRestore={(id, k) => store.update((s) => restoreVersion(s, id, k))}
      publish={api.publishArtifact}
      origin={hostedOrigin}
      notify={frame.flashNotice}
    />
  );
}
