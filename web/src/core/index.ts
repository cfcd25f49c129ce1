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
  MediaRequest,
  Model,
  ModelList,
  Personalize,
  Project,
  Session,
  User,
} from './api';
export { currentLanguage, detectLanguage, fill, lookup, setLanguage } from './i18n';
export type { Lang, Lookup, TextKey, Vars } from './i18n';
export { confirmDialog, promptDialog } from './dialogs';
export { Frame } from './Frame';
export { useFrame, VIEW_IDS } from './frame-context';
export type { FeatureSet, FrameEvent, FrameServices, SettingsSlot, ViewId } from './frame-context';
export { effectiveVoiceLang, storedVoiceLang, VOICE_LANGS } from './voice';
export * as icons from './icons';
