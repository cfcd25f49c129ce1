// The shape of the object the shell injects into every page it loads.

/** Options passed along with one request; the shell currently reads none. */
export type InvokeOptions = Record<string, unknown>;

/** `window.__HOST_INTERNALS__` as the shell's bridge script defines it. */
export interface HostInternals {
  invoke(cmd: string, args?: Record<string, unknown>, options?: InvokeOptions): Promise<unknown>;
  transformCallback(callback: (data: unknown) => void, once?: boolean): number;
  unregisterCallback(id: number): void;
  readonly plugins?: { readonly path?: { readonly sep: string; readonly delimiter: string } };
}

type HostWindow = Window & { __HOST_INTERNALS__?: HostInternals; __HOST__?: unknown };

/** The injected bridge object, or undefined outside the shell. */
export function hostInternals(): HostInternals | undefined {
  return (window as HostWindow).__HOST_INTERNALS__;
}

/** True when the shell's bridge object is present on this page. */
export function hasHostBridge(): boolean {
  return typeof window !== 'undefined' && '__HOST_INTERNALS__' in window;
}

/**
 * True inside a desktop shell: the injected bridge object, or the public global some bridge
 * libraries define (never defined by this shell, but honoured so the page behaves the same).
 */
export function isDesktopHost(): boolean {
  return typeof window !== 'undefined' && ('__HOST_INTERNALS__' in window || '__HOST__' in window);
}
