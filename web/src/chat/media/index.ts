// Media answers: routing a message to the network's media endpoint, keeping the bytes in this
// browser and showing them.
export { mediaIntent, normalise } from './intent';
export type { MediaIntent, MediaKind } from './intent';
export { MEDIA_PROVIDER, MEDIA_TEXTS, routeMedia } from './route';
export type { AnswerPatch, MediaApi, MediaDeps, MediaMessage } from './route';
export { indexedDbMediaCache, restoreMedia } from './cache';
export type { MediaCache, MediaRecord } from './cache';
export { MediaView, mediaUrl } from './MediaView';
