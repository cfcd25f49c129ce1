// The popup menu as the page sees it: its keyboard and pointer handling come with the first
// menu that opens (a press on a button), and it waits for them on its own.
import { lazy, Suspense } from 'react';
import { loadOnce } from './load-once';
import type { MenuProps } from './Menu';

/** Fetches the menu's code once; the frame asks for it early, when the page is idle. */
export const preloadMenu = loadOnce(() => import('./Menu'));

const Impl = lazy(() => preloadMenu().then((m) => ({ default: m.Menu })));

export function Menu(props: MenuProps) {
  return (
    <Suspense fallback={null}>
      <Impl {...props} />
    </Suspense>
  );
}
