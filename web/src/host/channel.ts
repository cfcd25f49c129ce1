import { hostInternals } from './internals';
import { HostError, NO_BRIDGE } from './invoke';

/** What the shell sends on a channel: numbered messages, then the count at the end. */
type Frame<T> = { index: number; message: T } | { end: number };

/**
 * A progress channel: pass it as a command argument and the shell sends ordered messages
 * back to `onmessage`. Messages are delivered in the order sent even when they arrive out of
 * order; after the last one the channel unregisters itself.
 */
export class Channel<T = unknown> {
  readonly id: number;
  onmessage: (message: T) => void;
  private next = 0;
  private end: number | undefined;
  private readonly pending = new Map<number, T>();

  constructor(onmessage: (message: T) => void = () => {}) {
    const host = hostInternals();
    if (!host) {
      throw new HostError(NO_BRIDGE);
    }
    this.onmessage = onmessage;
    this.id = host.transformCallback((data) => this.receive(data as Frame<T>), false);
  }

  private receive(frame: Frame<T>): void {
    if ('end' in frame) {
      this.end = frame.end;
    } else if (frame.index >= this.next && !this.pending.has(frame.index)) {
      this.pending.set(frame.index, frame.message);
    }
    while (this.pending.has(this.next)) {
      const message = this.pending.get(this.next) as T;
      this.pending.delete(this.next);
      this.next += 1;
      this.onmessage(message);
    }
    if (this.end !== undefined && this.next >= this.end) {
      hostInternals()?.unregisterCallback(this.id);
    }
  }

  /** The wire form the shell reads: "__CHANNEL__:" followed by the callback id. */
  __HOST_TO_IPC_KEY__(): string {
    return `__CHANNEL__:${this.id}`;
  }

  toJSON(): string {
    return this.__HOST_TO_IPC_KEY__();
  }
}
