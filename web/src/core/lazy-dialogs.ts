// The frame's prompt and confirmation dialogs as the page calls them: their code is a chunk of
// its own, fetched the first time one opens. A dialog that cannot be shown (its code could not
// be fetched) answers as cancelled, so nothing happens that the user did not confirm.
import type * as Dialogs from './dialogs';
import { loadOnce } from './load-once';

const load = loadOnce(() => import('./dialogs'));

export const promptDialog: typeof Dialogs.promptDialog = (...args) =>
  load().then(
    (m) => m.promptDialog(...args),
    () => null,
  );

export const confirmDialog: typeof Dialogs.confirmDialog = (...args) =>
  load().then(
    (m) => m.confirmDialog(...args),
    () => false,
  );
