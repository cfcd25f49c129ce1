// One entry of a popup menu. Rows that features hand to the frame's menus are built from it
// while the menu itself is still to be fetched, so it stays with the page.
import type { ReactNode } from 'react';

export function MenuItem(props: {
  icon?: ReactNode;
  danger?: boolean;
  onSelect(): void;
  children: ReactNode;
}) {
  return (
    <button
      type="button"
      role="menuitem"
      className={props.danger ? 'danger' : undefined}
      onClick={props.onSelect}
    >
      {props.icon}
      {props.children}
    </button>
  );
}
