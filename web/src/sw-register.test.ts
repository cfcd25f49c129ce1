import { describe, expect, it, vi } from 'vitest';
import { registerServiceWorker } from './sw-register';

interface FakeOptions {
  protocol: string;
  withWorkers?: boolean;
  readyState?: DocumentReadyState;
  register?: () => Promise<unknown>;
}

function fakeWindow({
  protocol,
  withWorkers = true,
  readyState = 'loading',
  register,
}: FakeOptions) {
  const target = new EventTarget();
  const registerSpy = vi.fn(register ?? (() => Promise.resolve({})));
  const navigator = withWorkers ? { serviceWorker: { register: registerSpy } } : {};
  const win = Object.assign(target, {
    navigator,
    location: { protocol },
    document: { readyState },
  });
  return {
    win: win as unknown as Window,
    registerSpy,
    fireLoad: () => target.dispatchEvent(new Event('load')),
  };
}

describe('registerServiceWorker', () => {
  it.each([['http:'], ['app:'], ['file:'], ['https:']])(
    'on %s registers only over https',
    (protocol) => {
      const { win, registerSpy, fireLoad } = fakeWindow({ protocol });
      registerServiceWorker(win);
      fireLoad();
      expect(registerSpy).toHaveBeenCalledTimes(protocol === 'https:' ? 1 : 0);
    },
  );

  it('does nothing where the browser has no service workers', () => {
    const { win, fireLoad } = fakeWindow({ protocol: 'https:', withWorkers: false });
    expect(() => {
      registerServiceWorker(win);
      fireLoad();
    }).not.toThrow();
  });

  it('waits for the load event and registers /sw.js once at the default scope', () => {
    const { win, registerSpy, fireLoad } = fakeWindow({ protocol: 'https:' });
    registerServiceWorker(win);
    expect(registerSpy).not.toHaveBeenCalled();
    fireLoad();
    fireLoad();
    expect(registerSpy).toHaveBeenCalledTimes(1);
    expect(registerSpy).toHaveBeenCalledWith('/sw.js');
  });

  it('registers at once when the page has already loaded', () => {
    const { win, registerSpy } = fakeWindow({ protocol: 'https:', readyState: 'complete' });
    registerServiceWorker(win);
    expect(registerSpy).toHaveBeenCalledWith('/sw.js');
  });

  it('swallows a rejected or throwing registration', async () => {
    const unhandled = vi.fn();
    process.on('unhandledRejection', unhandled);
    try {
      for (const register of [
        () => Promise.reject(new Error('SecurityError')),
        () => {
          throw new Error('InvalidStateError');
        },
      ]) {
        const { win, fireLoad } = fakeWindow({ protocol: 'https:', register });
        registerServiceWorker(win);
        expect(() => fireLoad()).not.toThrow();
      }
      await new Promise((resolve) => setTimeout(resolve, 0));
      expect(unhandled).not.toHaveBeenCalled();
    } finally {
      process.off('unhandledRejection', unhandled);
    }
  });
});
