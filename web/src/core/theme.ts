import { useEffect, useState, type Dispatch, type SetStateAction } from 'react';

export type ThemeChoice = 'light' | 'dark' | 'system';
export type Theme = 'light' | 'dark';

const THEME_KEY = 'ruvo_theme';
const DARK_QUERY = '(prefers-color-scheme: dark)';

export function storedTheme(): ThemeChoice {
  try {
    const v = localStorage.getItem(THEME_KEY);
    if (v === 'light' || v === 'dark' || v === 'system') {
      return v;
    }
  } catch {
    // fall through to the default
  }
  return 'light';
}

export function resolveTheme(choice: ThemeChoice, prefersDark: boolean): Theme {
  if (choice === 'system') {
    return prefersDark ? 'dark' : 'light';
  }
  return choice;
}

/** The quick toggle: "system" counts as not dark, so it goes to light. */
export function toggledTheme(choice: ThemeChoice): ThemeChoice {
  return choice === 'light' ? 'dark' : 'light';
}

function prefersDark(): boolean {
  return typeof window.matchMedia === 'function' && window.matchMedia(DARK_QUERY).matches;
}

/** Applies the choice to the document root and keeps "system" following the OS live. */
export function useTheme(): [ThemeChoice, Dispatch<SetStateAction<ThemeChoice>>] {
  const [choice, setChoice] = useState<ThemeChoice>(storedTheme);
  useEffect(() => {
    const apply = () =>
      document.documentElement.setAttribute('data-theme', resolveTheme(choice, prefersDark()));
    apply();
    try {
      localStorage.setItem(THEME_KEY, choice);
    } catch {
      // the theme still applies for this page
    }
    if (choice !== 'system' || typeof window.matchMedia !== 'function') {
      return;
    }
    const mq = window.matchMedia(DARK_QUERY);
    mq.addEventListener('change', apply);
    return () => mq.removeEventListener('change', apply);
  }, [choice]);
  return [choice, setChoice];
}
