// What the conversation needs from artifacts: collecting them when an answer finishes
// streaming, and the "view" action on an answer that holds some.

import type { Lang, Lookup } from '../../core';
import { extractArtifacts, hasArtifacts } from './extract';
import { addFromMessage, addStreamed, type ArtifactStore } from './store';

/** A finished streamed answer: its artifacts go in front and the first is selected. */
export function collectStreamed(store: ArtifactStore, text: string, lang: Lang, now = Date.now()) {
  const found = extractArtifacts(text, lang);
  if (found.length > 0) {
    store.update((s) => addStreamed(s, found, now));
  }
}

export interface ViewArtifactsButtonProps {
  store: ArtifactStore;
  messageId: string;
  text: string;
  lang: Lang;
  t: Lookup;
  /** Goes to the artifacts view. */
  onOpen(): void;
}

/** "◇ View artifact" on an answer whose text holds at least one artifact. */
export function ViewArtifactsButton(props: ViewArtifactsButtonProps) {
  if (!hasArtifacts(props.text)) {
    return null;
  }
  const open = () => {
    const found = extractArtifacts(props.text, props.lang);
    props.store.update((s) => addFromMessage(s, props.messageId, found));
    props.onOpen();
  };
  return (
    <button type="button" className="act" onClick={open}>
      {`◇ ${props.t('artifacts.view')}`}
    </button>
  );
}
