// Projects: the view of projects with their instructions and files. The frame supplies the
// list, the current project and a way to put a created project first.
export { PROJECT_FILE_TYPES, ProjectsView, withProjectFirst } from './ProjectsView';
export type { ProjectsApi, ProjectsViewProps } from './ProjectsView';
