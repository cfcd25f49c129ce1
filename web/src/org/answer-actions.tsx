// What the organisation features add to each answer: "view artifact" after its text, and the
// Word, Excel and PDF downloads after listen in its action row.
import { useCallback } from 'react';
import { api, useFrameActions, useFrameState } from '../core';
import { chat, type AnswerActionProps } from '../chat';
import { ViewArtifactsButton, type ArtifactStore } from './artifacts';

export { collectStreamed } from './artifacts';
import { DocumentButtons, downloadDocument, saveBlob, type DocumentFormat } from './documents';

/** "◇ View artifact" on answers whose text holds some; it opens the artifacts view. */
export function viewArtifactsAction(store: ArtifactStore) {
  return function ViewArtifacts({ message }: AnswerActionProps) {
    const { t, lang } = useFrameState();
    const { goTo } = useFrameActions();
    return (
      <ViewArtifactsButton
        store={store}
        messageId={message.id}
        text={message.content}
        lang={lang}
        t={t}
        onOpen={() => goTo('artifacts')}
      />
    );
  };
}

export function DocumentsAction({ message }: AnswerActionProps) {
  const { t } = useFrameState();
  const { flashNotice } = useFrameActions();
  const download = useCallback(
    (format: DocumentFormat) =>
      downloadDocument(
        {
          generate: api.generateDocument,
          save: saveBlob,
          notify: flashNotice,
          t,
        },
        format,
        chat.title(),
        message.content,
      ),
    [message.content, flashNotice, t],
  );
  return <DocumentButtons content={message.content} t={t} onDownload={download} />;
}
