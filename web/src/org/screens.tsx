// The organisation views and Customize sections bound to the frame and the API client. Loaded
// on first use: none of this is needed to show a conversation.
import { api, useFrame } from '../core';
import { chat } from '../chat';
import { KnowledgeSection } from './knowledge';
import { MemorySection } from './memory';
import { PersonasSection } from './personas';
import { ProjectsView } from './projects';

export function ProjectsScreen() {
  const f = useFrame();
  return (
    <ProjectsView
      api={api}
      t={f.t}
      projects={f.projects}
      projectId={f.projectId}
      setProjectId={f.setProjectId}
      addProject={f.addProject}
      reloadProjects={f.reloadProjects}
      showChat={() => f.goTo('chat')}
      prompt={f.prompt}
      confirm={f.confirm}
    />
  );
}

export function MemoryScreen() {
  const { t } = useFrame();
  return <MemorySection api={api} t={t} />;
}

export function PersonasScreen() {
  const { t, confirm, setProjectId } = useFrame();
  return (
    <PersonasSection
      api={api}
      t={t}
      confirm={confirm}
      startWithPersona={(id) => {
        // An agent's chat belongs to no project: the rail leaves a project's list, or the new
        // chat would be open but missing from it.
        setProjectId(null);
        void chat.startWithPersona(id);
      }}
    />
  );
}

export function KnowledgeScreen() {
  const { t, setNotice } = useFrame();
  return <KnowledgeSection api={api} t={t} notify={setNotice} />;
}
