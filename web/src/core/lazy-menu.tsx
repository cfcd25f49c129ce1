// The popup menu as the page sees it: its keyboard and pointer handling come with the first
// menu that opens (a press on a button), and it waits for them on its own.

import { loadOnce } from './load-once';
import type { MenuProps } from './Menu';
import { lazyPart, Part } from './lazy-part';

/** Fetches the menu's code once; the frame asks for it early, when the page is idle. */
export const preloadMenu = loadOnce(() => import('./Menu'));

const Impl = lazyPart(() => preloadMenu().then((m) => ({ default: m.Menu })));

export function Menu(props: MenuProps) {
  return (
    <Part>
      <Impl {...props} />
    </Part>
  );
}
