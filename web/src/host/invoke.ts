import { hostInternals, type InvokeOptions } from './internals';

/** A failed bridge call. `message` is the shell's error string, unchanged. */
export class HostError extends Error {
  constructor(message: string) {
    super(message);
    this.name = 'HostError';
  }

  override toString(): string {
    return this.message;
  }
}

/** The text shown when the page runs outside the shell. */
export const NO_BRIDGE = 'the page bridge is not available';

function errorText(reason: unknown): string {
  if (typeof reason === 'string') {
    return reason;
  }
  if (reason instanceof Error) {
    return reason.message;
  }
  return String(reason);
}

/**
 * Calls the shell command `cmd` ("plugin:<service>|<command>") with one argument object.
 * Resolves with the command's result; rejects with a HostError carrying the shell's message.
 */
export async function invoke<T>(
  cmd: string,
  args: Record<string, unknown> = {},
  options?: InvokeOptions,
): Promise<T> {
  const host = hostInternals();
  if (!host) {
    throw new HostError(NO_BRIDGE);
  }
  try {
    return (await host.invoke(cmd, args, options)) as T;
  } catch (reason) {
    throw new HostError(errorText(reason));
  }
}
