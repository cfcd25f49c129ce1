// The modal dialog as features see it: its code comes with the first dialog that opens, and it
// waits for it on its own, so nothing around it blanks meanwhile.
import { lazy, Suspense } from 'react';
import type { ModalProps } from './Modal';

const Impl = lazy(() => import('./Modal').then((m) => ({ default: m.Modal })));

export function Modal(props: ModalProps) {
  return (
    <Suspense fallback={null}>
      <Impl {...props} />
    </Suspense>
  );
}
