// The modal dialog as features see it: its code comes with the first dialog that opens, and it
// waits for it on its own, so nothing around it blanks meanwhile.

import type { ModalProps } from './Modal';
import { lazyPart, Part } from './lazy-part';

const Impl = lazyPart(() => import('./Modal').then((m) => ({ default: m.Modal })));

export function Modal(props: ModalProps) {
  return (
    <Part>
      <Impl {...props} />
    </Part>
  );
}
