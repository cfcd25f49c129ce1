// The core's public surface: feature folders import from here, not from core's files.
export {
  api,
  authHeaders,
  ApiError,
  exportLink,
  failure,
  hasToken,
  hostedOrigin,
  inShell,
  isDesktop,
  jsonOrThrow,
  localOrigin,
  setToken,
  shareLink,
} from './api';
export type {
  Api,
  Command,
  CommandList,
  MediaRequest,
  Model,
  ModelList,
  Personalize,
  Project,
  Session,
  User,
} from './api';
export {
  currentLanguage,
  detectLanguage,
  fill,
  languageReady,
  loadLanguage,
  lookup,
  setLanguage,
} from './i18n';
export type { Lang, Lookup, TextKey, Vars } from './i18n';
export { confirmDialog, promptDialog } from './lazy-dialogs';
export { Frame } from './Frame';
export {
  useExtensions,
  useFeatures,
  useFrame,
  useFrameActions,
  useFrameState,
  useNotice,
  VIEW_IDS,
} from './frame-context';
export type { FrameActions, FrameEvent, FrameServices, FrameState, ViewId } from './frame-context';
export { mergeFeatures, sortedTopBar, TOP_BAR_ORDER } from './features';
export type {
  AttachRow,
  AttachRowProps,
  ComposerConfig,
  ComposerHook,
  ComposerHookProps,
  ComposerMessage,
  FeatureSet,
  FileAttachment,
  ImageAttachment,
  SettingsSlot,
  TopBarItem,
} from './features';
export { busy, createBusyFlag, useBusy } from './busy';
export { loadOnce } from './load-once';
export type { BusyFlag } from './busy';
export { Menu, preloadMenu } from './lazy-menu';
export { lazyPart, Part } from './lazy-part';
export { useServerList } from './server-list';
export { MenuItem } from './MenuItem';
export { Modal } from './lazy-modal';
export { editMessage, preloadStream, regenerate, runAgent, stream } from './lazy-stream';
export type { AgentRunRequest, StreamEvent, StreamRequest } from './lazy-stream';
export { effectiveVoiceLang, storedVoiceLang, VOICE_LANGS } from './voice';
export * as icons from './icons';
