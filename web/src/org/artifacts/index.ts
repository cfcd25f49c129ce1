// Artifacts: finished pieces of a reply shown live. Extraction and the list are light; the
// view and its styles load on first use.
import { lazy } from 'react';

export { extractArtifacts, hasArtifacts } from './extract';
export type { ArtifactKind, ExtractedArtifact } from './extract';
export {
  addFromMessage,
  addStreamed,
  applyEdit,
  ArtifactStore,
  emptyArtifacts,
  restoreVersion,
  select,
} from './store';
export type { Artifact, ArtifactsState } from './store';
export { collectStreamed, ViewArtifactsButton } from './actions';
export type { ViewArtifactsButtonProps } from './actions';

/** The view over a store; a separate chunk. */
export const ArtifactsScreen = lazy(() => import('./ArtifactsView'));
