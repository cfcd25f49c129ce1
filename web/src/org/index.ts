// Organisation features: projects, the Customize sections for memory, agents and knowledge,
// artifacts and the document downloads. The views and sections load on first use, and so does
// what answers need (collecting artifacts, the action buttons): one chunk, fetched with the
// first answer shown. Only the artifact list itself is in the main script.
import { createElement } from 'react';
import { currentLanguage, mergeFeatures, type FeatureSet } from '../core';
import { ANSWER_ACTION_ORDER, chatExtension } from '../chat';
import { ArtifactStore } from './artifacts/store';
import { lazyPart } from '../core';

const answers = () => import('./answer-actions');
const DocumentsAction = lazyPart(() => answers().then((m) => ({ default: m.DocumentsAction })));
const ViewArtifactsAction = lazyPart(() =>
  answers().then((m) => ({ default: m.viewArtifactsAction(artifactStore) })),
);
const ArtifactsScreen = lazyPart(() => import('./artifacts/ArtifactsView'));

const screens = () => import('./screens');
const ProjectsScreen = lazyPart(() => screens().then((m) => ({ default: m.ProjectsScreen })));
const MemoryScreen = lazyPart(() => screens().then((m) => ({ default: m.MemoryScreen })));
const PersonasScreen = lazyPart(() => screens().then((m) => ({ default: m.PersonasScreen })));
const KnowledgeScreen = lazyPart(() => screens().then((m) => ({ default: m.KnowledgeScreen })));

/** The page's artifacts: memory only, shared by the answers and the view. */
export const artifactStore = new ArtifactStore();

function ArtifactsView() {
  return createElement(ArtifactsScreen, { store: artifactStore });
}

export const orgFeature: FeatureSet = mergeFeatures(
  {
    views: { projects: ProjectsScreen, artifacts: ArtifactsView },
    settings: { memory: MemoryScreen, agents: PersonasScreen, knowledge: KnowledgeScreen },
  },
  chatExtension({
    id: 'org',
    answerFinished: ({ message }) =>
      void answers().then((m) =>
        m.collectStreamed(artifactStore, message.content, currentLanguage()),
      ),
    answerActions: [
      {
        id: 'artifacts',
        place: 'after-content',
        order: 0,
        C: ViewArtifactsAction,
      },
      {
        id: 'documents',
        place: 'action-row',
        order: ANSWER_ACTION_ORDER.documents,
        C: DocumentsAction,
      },
    ],
  }),
);
