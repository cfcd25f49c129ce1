// Modal dialogs on the platform's own <dialog>: shown with showModal() so focus moves in and
// stays in, the rest of the page is inert, Escape cancels, and focus goes back on close.
import { useLayoutEffect, useRef, type ReactNode } from 'react';

export interface ModalProps {
  /** The accessible name; give `labelledBy` instead when a heading inside names it. */
  label?: string;
  labelledBy?: string;
  /** Escape, and a press outside the box when `outsideCancels` is set. */
  onCancel(): void;
  outsideCancels?: boolean;
  className?: string;
  testId?: string;
  children: ReactNode;
}

const FOCUSABLE =
  'a[href], button:not([disabled]), input:not([disabled]):not([type="hidden"]), select:not([disabled]), textarea:not([disabled]), summary, [tabindex]:not([tabindex="-1"])';

function focusables(root: HTMLElement): HTMLElement[] {
  return Array.from(root.querySelectorAll<HTMLElement>(FOCUSABLE)).filter(
    (el) => !el.hidden && el.getClientRects().length > 0,
  );
}

export function Modal(props: ModalProps) {
  const ref = useRef<HTMLDialogElement>(null);
  const cancelRef = useRef(props.onCancel);
  useLayoutEffect(() => {
    cancelRef.current = props.onCancel;
  });

  // A layout effect, so the opener is read before any child moves focus in its own effect.
  useLayoutEffect(() => {
    const dlg = ref.current;
    if (!dlg) return;
    const opener = document.activeElement as HTMLElement | null;
    if (typeof dlg.showModal === 'function') {
      if (!dlg.open) dlg.showModal();
    } else {
      // Environments without modal dialogs (jsdom) still get an open box and focus inside.
      dlg.setAttribute('open', '');
      if (!dlg.contains(document.activeElement)) {
        dlg.querySelector<HTMLElement>('[autofocus], input, textarea, select, button')?.focus();
      }
    }
    // The platform's cancel (Escape) would close the box behind React's back.
    const onCancel = (e: Event) => {
      e.preventDefault();
      cancelRef.current();
    };
    dlg.addEventListener('cancel', onCancel);
    return () => {
      dlg.removeEventListener('cancel', onCancel);
      if (dlg.open && typeof dlg.close === 'function') dlg.close();
      if (opener && opener.isConnected && opener !== document.body) opener.focus();
    };
  }, []);

  return (
    <dialog
      ref={ref}
      className={'modal-dialog' + (props.className ? ' ' + props.className : '')}
      aria-label={props.label}
      aria-labelledby={props.labelledBy}
      data-testid={props.testId}
      onKeyDown={(e) => {
        // jsdom has no cancel event; a real browser fires it and this never runs twice
        // because the handler above prevents the default close only.
        if (e.key === 'Escape' && typeof ref.current?.showModal !== 'function') {
          e.preventDefault();
          props.onCancel();
        }
        // A modal dialog lets Tab leave for the browser's own controls; keep it going round.
        if (e.key === 'Tab' && ref.current) {
          const all = focusables(ref.current);
          if (all.length === 0) return;
          const first = all[0];
          const last = all[all.length - 1];
          if (!e.shiftKey && document.activeElement === last) {
            e.preventDefault();
            first.focus();
          } else if (e.shiftKey && document.activeElement === first) {
            e.preventDefault();
            last.focus();
          }
        }
      }}
      onMouseDown={(e) => {
        // The dialog element itself only receives presses on its backdrop: the box fills it.
        if (props.outsideCancels && e.target === e.currentTarget) props.onCancel();
      }}
    >
      {props.children}
    </dialog>
  );
}
