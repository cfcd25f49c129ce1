import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { Channel } from './channel';
import { HostError } from './invoke';

type Callback = (data: unknown) => void;

// A stand-in for the injected object that keeps callbacks like the shell's script does.
function fakeHost() {
  const callbacks = new Map<number, Callback>();
  let next = 1;
  const host = {
    callbacks,
    invoke: () => Promise.resolve(null),
    transformCallback(callback: Callback, once = false) {
      const id = next++;
      callbacks.set(id, (data) => {
        if (once) callbacks.delete(id);
        callback(data);
      });
      return id;
    },
    unregisterCallback(id: number) {
      callbacks.delete(id);
    },
    run(id: number, data: unknown) {
      callbacks.get(id)?.(data);
    },
  };
  (window as unknown as Record<string, unknown>).__HOST_INTERNALS__ = host;
  return host;
}

afterEach(() => {
  delete (window as unknown as Record<string, unknown>).__HOST_INTERNALS__;
});

describe('Channel', () => {
  let host: ReturnType<typeof fakeHost>;
  beforeEach(() => {
    host = fakeHost();
  });

  it('serialises to the channel form in arguments and JSON', () => {
    const channel = new Channel();
    expect(channel.__HOST_TO_IPC_KEY__()).toBe(`__CHANNEL__:${channel.id}`);
    expect(JSON.stringify({ onEvent: channel })).toBe(`{"onEvent":"__CHANNEL__:${channel.id}"}`);
  });

  it('delivers messages in the order sent whatever order they arrive in', () => {
    const got: string[] = [];
    const channel = new Channel<string>((m) => got.push(m));
    host.run(channel.id, { end: 4 });
    host.run(channel.id, { index: 2, message: 'c' });
    host.run(channel.id, { index: 0, message: 'a' });
    expect(got).toEqual(['a']);
    host.run(channel.id, { index: 3, message: 'd' });
    host.run(channel.id, { index: 0, message: 'again' }); // a duplicate is ignored
    expect(got).toEqual(['a']);
    expect(host.callbacks.has(channel.id)).toBe(true);
    host.run(channel.id, { index: 1, message: 'b' });
    expect(got).toEqual(['a', 'b', 'c', 'd']);
    // After the last one the callback is gone; stragglers go nowhere.
    expect(host.callbacks.has(channel.id)).toBe(false);
  });

  it('unregisters at the end marker when everything has already arrived', () => {
    const got: number[] = [];
    const channel = new Channel<number>((m) => got.push(m));
    host.run(channel.id, { index: 0, message: 1 });
    host.run(channel.id, { end: 1 });
    expect(got).toEqual([1]);
    expect(host.callbacks.has(channel.id)).toBe(false);
    const empty = new Channel();
    host.run(empty.id, { end: 0 });
    expect(host.callbacks.has(empty.id)).toBe(false);
  });

  it('reads the handler at delivery time so it can be set after construction', () => {
    const channel = new Channel<string>();
    const got: string[] = [];
    channel.onmessage = (m) => got.push(m);
    host.run(channel.id, { index: 0, message: 'x' });
    expect(got).toEqual(['x']);
  });
});

describe('Channel outside the shell', () => {
  it('cannot be made', () => {
    expect(() => new Channel()).toThrow(HostError);
  });
});
