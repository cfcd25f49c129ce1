// A popup menu that works from the keyboard: focus goes to its first entry, the arrow keys,
// Home and End move, Escape closes it and gives focus back to the button that opened it.
import { useLayoutEffect, useRef, type ReactNode, type RefObject } from 'react';

export interface MenuProps {
  /** The button that opens the menu: focus returns there, and a press on it is not "outside". */
  trigger: RefObject<HTMLElement | null>;
  onClose(): void;
  label: string;
  className?: string;
  children: ReactNode;
}

function items(menu: HTMLElement): HTMLElement[] {
  return Array.from(menu.querySelectorAll<HTMLElement>('[role="menuitem"]:not([disabled])'));
}

export function Menu({ trigger, onClose, label, className, children }: MenuProps) {
  const ref = useRef<HTMLDivElement>(null);
  const closeRef = useRef(onClose);
  useLayoutEffect(() => {
    closeRef.current = onClose;
  });

  useLayoutEffect(() => {
    const menu = ref.current;
    const button = trigger.current;
    if (!menu) return;
    items(menu)[0]?.focus();
    let pointerOutside = false;
    const onDown = (e: MouseEvent) => {
      const target = e.target as Node;
      if (menu.contains(target) || button?.contains(target)) return;
      pointerOutside = true;
      closeRef.current();
    };
    document.addEventListener('mousedown', onDown);
    return () => {
      document.removeEventListener('mousedown', onDown);
      // A click elsewhere put focus where the user wanted it; otherwise it was in the menu,
      // which is going away, so it goes back to the button.
      if (!pointerOutside && button?.isConnected) button.focus();
    };
  }, [trigger]);

  const onKeyDown = (e: React.KeyboardEvent) => {
    const menu = ref.current;
    if (!menu) return;
    const list = items(menu);
    const at = list.indexOf(document.activeElement as HTMLElement);
    const move = (i: number) => {
      e.preventDefault();
      list[(i + list.length) % list.length]?.focus();
    };
    switch (e.key) {
      case 'ArrowDown':
        move(at + 1);
        break;
      case 'ArrowUp':
        move(at < 0 ? list.length - 1 : at - 1);
        break;
      case 'Home':
        move(0);
        break;
      case 'End':
        move(list.length - 1);
        break;
      case 'Escape':
        e.preventDefault();
        e.stopPropagation();
        onClose();
        break;
      case 'Tab':
        onClose();
        break;
      default:
        break;
    }
  };

  return (
    <div ref={ref} className={className} role="menu" aria-label={label} onKeyDown={onKeyDown}>
      {children}
    </div>
  );
}
