import { type ComponentType } from 'react';
import { Part } from './lazy-part';

/**
 * A feature's place in the frame. Features may hand over lazily loaded components
 * (`React.lazy`) so their code stays out of the main script; nothing shows until it arrives.
 */
export function Slot({ C }: { C?: ComponentType }) {
  return C ? (
    <Part>
      <C />
    </Part>
  ) : null;
}
