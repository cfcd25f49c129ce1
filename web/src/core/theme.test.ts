import { act, renderHook } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { resolveTheme, toggledTheme, useTheme } from './theme';

describe('theme rules', () => {
  it.each([
    ['light', false, 'light'],
    ['light', true, 'light'],
    ['dark', false, 'dark'],
    ['system', true, 'dark'],
    ['system', false, 'light'],
  ] as const)('%s with dark preference %s → %s', (choice, dark, out) => {
    expect(resolveTheme(choice, dark)).toBe(out);
  });

  it.each([
    ['light', 'dark'],
    ['dark', 'light'],
    ['system', 'light'],
  ] as const)('quick toggle from %s goes to %s', (from, to) => {
    expect(toggledTheme(from)).toBe(to);
  });
});

describe('useTheme', () => {
  let dark = false;
  const listeners = new Set<() => void>();

  beforeEach(() => {
    localStorage.clear();
    dark = false;
    listeners.clear();
    vi.stubGlobal('matchMedia', (q: string) => ({
      media: q,
      get matches() {
        return dark;
      },
      addEventListener: (_: string, l: () => void) => listeners.add(l),
      removeEventListener: (_: string, l: () => void) => listeners.delete(l),
    }));
  });
  afterEach(() => vi.unstubAllGlobals());

  const attr = () => document.documentElement.getAttribute('data-theme');

  it('starts light, stores the choice, and "system" follows the preference live', () => {
    const { result } = renderHook(() => useTheme());
    expect(result.current[0]).toBe('light');
    expect(attr()).toBe('light');
    act(() => result.current[1]('system'));
    expect(localStorage.getItem('ruvo_theme')).toBe('system');
    expect(attr()).toBe('light');
    dark = true;
    act(() => listeners.forEach((l) => l()));
    expect(attr()).toBe('dark');
    act(() => result.current[1]('light'));
    expect(listeners.size).toBe(0);
    expect(attr()).toBe('light');
  });

  it('reads a stored choice and ignores a bad one', () => {
    localStorage.setItem('ruvo_theme', 'dark');
    expect(renderHook(() => useTheme()).result.current[0]).toBe('dark');
    localStorage.setItem('ruvo_theme', 'sepia');
    expect(renderHook(() => useTheme()).result.current[0]).toBe('light');
  });
});
