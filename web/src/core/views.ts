import type { ComponentType } from 'react';
import type { ViewId } from './frame-context';
import type { TextKey } from './i18n';
import { IconClock, IconFolder, IconNetwork, IconSliders, IconSpark, IconTasks } from './icons';

/** The label of each view that has one (the Code and admin views have fixed titles). */
export const VIEW_LABELS: Partial<Record<ViewId, TextKey>> = {
  chat: 'nav.chat',
  projects: 'nav.projects',
  artifacts: 'nav.artifacts',
  scheduled: 'nav.scheduled',
  tasks: 'nav.tasks',
  red: 'nav.red',
  customize: 'nav.customize',
};

type NavEntry = [ViewId, ComponentType<{ size?: number }>];

export const MAIN_GROUP: NavEntry[] = [
  ['projects', IconFolder],
  ['artifacts', IconSpark],
];
export const TOOLS_GROUP: NavEntry[] = [
  ['scheduled', IconClock],
  ['tasks', IconTasks],
  ['red', IconNetwork],
  ['customize', IconSliders],
];
