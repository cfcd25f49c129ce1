// Artifacts: finished pieces of a reply shown live. Finding them and the list are light; the
// page builders, the view and its styles load on first use.

export { hasArtifacts } from './fences';
export type { ArtifactKind } from './fences';
export type { ExtractedArtifact } from './extract';
/** Extraction with the page builders, loaded on demand. */
export const loadExtraction = () => import('./extract');
export {
  addFromMessage,
  addStreamed,
  applyEdit,
  ArtifactStore,
  emptyArtifacts,
  restoreVersion,
  select,
} from './store';
import { lazyPart } from '../../core';
export type { Artifact, ArtifactsState } from './store';
export { collectStreamed, ViewArtifactsButton } from './actions';
export type { ViewArtifactsButtonProps } from './actions';

/** The view over a store; a separate chunk. */
export const ArtifactsScreen = lazyPart(() => import('./ArtifactsView'));
