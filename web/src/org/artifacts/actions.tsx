// What the conversation needs from artifacts: collecting them when an answer finishes
// streaming, and the "view" action on an answer that holds some.

import type { Lang, Lookup } from '../../core';
import { hasArtifacts } from './fences';
import { addFromMessage, addStreamed, type ArtifactStore } from './store';

// The page builders load with the first reply that holds an artifact.
const extraction = () => import('./extract');

/** A finished streamed answer: its artifacts go in front and the first is selected. */
export async function collectStreamed(
  store: ArtifactStore,
  text: string,
  lang: Lang,
  now = Date.now(),
): Promise<void> {
  if (!hasArtifacts(text)) {
    return;
  }
  const found = (await extraction()).extractArtifacts(text, lang);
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
  const open = async () => {
    const found = (await extraction()).extractArtifacts(props.text, props.lang);
    props.store.update((s) => addFromMessage(s, props.messageId, found));
    props.onOpen();
  };
  return (
    <button type="button" className="act" onClick={() => void open()}>
      {`◇ ${props.t('artifacts.view')}`}
    </button>
  );
}
