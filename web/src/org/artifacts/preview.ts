// Preview frames load a page of the local backend and receive the artifact by message. A
// frame made from srcdoc, blob: or data: would inherit the app's own content policy, which
// runs no inline script, so charts, documents and components would stay blank. The backend's
// page runs the artifact under its own policy, sandboxed to scripts only (an opaque origin:
// no token, no storage of the app).

import { localOrigin } from '../../core';

export const PREVIEW_URL = `${localOrigin}/preview`;
export const SANDBOX = 'allow-scripts';

interface ReadyMessage {
  type?: unknown;
}

/**
 * Sends `code` to `frame` when its page says it is ready (a message to `host`, the window
 * holding the frame) and again when the frame has loaded; the page takes the first and
 * ignores the rest. Both, because in a window opened by the app Chromium never delivered the
 * ready message to a listener added from here, while the load event arrives in either place.
 * Returns the function that stops it.
 */
export function feedPreview(
  frame: HTMLIFrameElement,
  code: string,
  host: Pick<Window, 'addEventListener' | 'removeEventListener'> = window,
): () => void {
  const send = () => {
    // The frame's origin is opaque, so no narrower target than "*" exists; the code is the
    // model's own text, nothing secret.
    frame.contentWindow?.postMessage({ type: 'ruvo-preview', code }, '*');
  };
  const onMessage = (e: MessageEvent) => {
    const target = frame.contentWindow;
    if (
      target &&
      e.source === target &&
      (e.data as ReadyMessage | null)?.type === 'ruvo-preview-ready'
    ) {
      send();
    }
  };
  host.addEventListener('message', onMessage as EventListener);
  frame.addEventListener('load', send);
  return () => {
    host.removeEventListener('message', onMessage as EventListener);
    frame.removeEventListener('load', send);
  };
}

/** A sandboxed frame of the preview page, titled, in `doc`. */
export function previewFrame(doc: Document, title: string): HTMLIFrameElement {
  const frame = doc.createElement('iframe');
  frame.setAttribute('sandbox', SANDBOX);
  frame.title = title;
  frame.src = PREVIEW_URL;
  return frame;
}
