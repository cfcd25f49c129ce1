// The front-end's client over the bridge the shell injects: typed calls, progress channels
// and bridge detection.
export { hasHostBridge, hostInternals, isDesktopHost } from './internals';
export type { HostInternals, InvokeOptions } from './internals';
export { HostError, NO_BRIDGE, invoke } from './invoke';
export { Channel } from './channel';
export {
  appVersion,
  chooseFolder,
  closeResource,
  messageBox,
  openDialog,
  openExternal,
  toggleMaximize,
} from './commands';
export type { DialogFilter, MessageButtons, OpenDialogOptions } from './commands';

/** Fetches the folder chooser's own chunk (on first use, not with the page). */
export const loadFolderChooser = () => import('./folder-chooser');
