// Window-wide keys: Ctrl/Cmd+K starts a new chat, Ctrl/Cmd+Shift+F opens the rail and then
// focuses the conversation search (when the list shows one), Escape closes the open drawer.
import { useEffect } from 'react';

export function useShortcuts(opts: {
  newChat(): void;
  railOpen: boolean;
  setRailOpen(open: boolean): void;
}): void {
  const { newChat, railOpen, setRailOpen } = opts;
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (e.key === 'Escape' && railOpen) {
        setRailOpen(false);
        return;
      }
      if (!(e.ctrlKey || e.metaKey)) return;
      const k = e.key.toLowerCase();
      if (k === 'k' && !e.shiftKey) {
        e.preventDefault();
        newChat();
      } else if (k === 'f' && e.shiftKey) {
        e.preventDefault();
        setRailOpen(true);
        // The drawer is inert until it opens; give it a moment before moving focus in.
        window.setTimeout(() => {
          document.querySelector<HTMLElement>('[data-rail-search]')?.focus();
        }, 50);
      }
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, [newChat, railOpen, setRailOpen]);
}
