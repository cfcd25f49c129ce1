// The native folder chooser of the Code view. It is its own chunk, fetched the first time a
// folder is attached inside the shell, so the main script does not carry it.
import { invoke } from './invoke';

/** The chooser's title, Spanish in both interface languages. */
export const FOLDER_CHOOSER_TITLE = 'Elige la carpeta del proyecto';

/**
 * Asks the shell for one folder. Resolves with its path, or null when the user cancels
 * (anything but a string counts as a cancel); rejects when the shell refuses the call.
 */
export async function chooseProjectFolder(): Promise<string | null> {
  const chosen = await invoke<unknown>('plugin:dialog|open', {
    options: { directory: true, multiple: false, title: FOLDER_CHOOSER_TITLE },
  });
  return typeof chosen === 'string' ? chosen : null;
}
