import { afterEach, describe, expect, it, vi } from 'vitest';
import { appVersion, chooseFolder, openExternal } from './commands';
import { hasHostBridge, isDesktopHost } from './internals';
import { HostError, NO_BRIDGE, invoke } from './invoke';

const win = window as unknown as Record<string, unknown>;

function installHost(invokeImpl: (cmd: string, args?: unknown) => Promise<unknown>) {
  const spy = vi.fn(invokeImpl);
  win.__HOST_INTERNALS__ = {
    invoke: spy,
    transformCallback: () => 1,
    unregisterCallback: () => {},
  };
  return spy;
}

afterEach(() => {
  delete win.__HOST_INTERNALS__;
  delete win.__HOST__;
});

describe('invoke', () => {
  it('passes the command and arguments and resolves with the result', async () => {
    const spy = installHost(async () => '0.5.41');
    await expect(appVersion()).resolves.toBe('0.5.41');
    expect(spy).toHaveBeenCalledWith('plugin:app|version', {}, undefined);
    await openExternal('https://ruvo.app/');
    expect(spy).toHaveBeenLastCalledWith(
      'plugin:shell|open',
      { path: 'https://ruvo.app/' },
      undefined,
    );
    await chooseFolder();
    expect(spy).toHaveBeenLastCalledWith(
      'plugin:dialog|open',
      { options: { directory: true, multiple: false } },
      undefined,
    );
  });

  it('rejects with a HostError carrying the shell message unchanged', async () => {
    installHost(() => Promise.reject('Command plugin:app|version not allowed by ACL'));
    const error = await invoke('plugin:app|version').catch((e: unknown) => e);
    expect(error).toBeInstanceOf(HostError);
    expect((error as HostError).message).toBe('Command plugin:app|version not allowed by ACL');
    expect(String(error)).toBe('Command plugin:app|version not allowed by ACL');
    installHost(() => Promise.reject(new Error('no reply')));
    await expect(invoke('x')).rejects.toThrow('no reply');
  });

  it('fails clearly outside the shell', async () => {
    await expect(invoke('plugin:app|version')).rejects.toThrow(NO_BRIDGE);
  });
});

describe('bridge detection', () => {
  it('sees the injected object, and the public global only for the desktop check', () => {
    expect(hasHostBridge()).toBe(false);
    expect(isDesktopHost()).toBe(false);
    win.__HOST__ = {};
    expect(hasHostBridge()).toBe(false);
    expect(isDesktopHost()).toBe(true);
    delete win.__HOST__;
    win.__HOST_INTERNALS__ = {};
    expect(hasHostBridge()).toBe(true);
    expect(isDesktopHost()).toBe(true);
  });
});
