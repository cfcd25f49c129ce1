import { invoke } from './invoke';

/** The shell's version string from its configuration record. */
export function appVersion(): Promise<string> {
  return invoke<string>('plugin:app|version');
}

/** A file-type filter of the open chooser. */
export interface DialogFilter {
  name: string;
  extensions: string[];
}

/** Options of the native open chooser (all optional). */
export interface OpenDialogOptions {
  title?: string;
  filters?: DialogFilter[];
  multiple?: boolean;
  directory?: boolean;
  defaultPath?: string;
  canCreateDirectories?: boolean;
}

/** Opens the native chooser: null on cancel, a path, or paths when `multiple` is true. */
export function openDialog(
  options: OpenDialogOptions & { multiple: true },
): Promise<string[] | null>;
export function openDialog(options?: OpenDialogOptions): Promise<string | null>;
export function openDialog(options: OpenDialogOptions = {}): Promise<string | string[] | null> {
  return invoke<string | string[] | null>('plugin:dialog|open', { options: { ...options } });
}

/** Asks the native folder chooser for one folder; null when the user cancels. */
export function chooseFolder(title?: string): Promise<string | null> {
  return openDialog({ directory: true, multiple: false, ...(title ? { title } : {}) });
}

/** Button sets of a native message box. */
export type MessageButtons =
  | 'Ok'
  | 'OkCancel'
  | 'YesNo'
  | 'YesNoCancel'
  | { OkCustom: string }
  | { OkCancelCustom: [string, string] }
  | { YesNoCancelCustom: [string, string, string] };

/** Shows a native message box; resolves with the pressed button's name. */
export function messageBox(
  message: string,
  options: { title?: string; kind?: 'info' | 'warning' | 'error'; buttons?: MessageButtons } = {},
): Promise<string> {
  return invoke<string>('plugin:dialog|message', { message, ...options });
}

/** Hands an http(s), mailto or tel address to the system's default handler. */
export function openExternal(path: string): Promise<null> {
  return invoke<null>('plugin:shell|open', { path });
}

/** Releases a native object the shell keeps for this page. */
export function closeResource(rid: number): Promise<null> {
  return invoke<null>('plugin:resources|close', { rid });
}

/** Maximises the window, or restores it when maximised. */
export function toggleMaximize(): Promise<null> {
  return invoke<null>('plugin:window|internal_toggle_maximize');
}
