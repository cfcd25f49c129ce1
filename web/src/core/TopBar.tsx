// The top bar: the drawer button on narrow windows, the view's title, and the features'
// items in their declared order.
import { useMemo } from 'react';
import { sortedTopBar } from './features';
import { useFeatures, useFrameActions, useFrameState } from './frame-context';
import { IconMenu } from './icons';
import { Slot } from './Slot';
import { VIEW_LABELS } from './views';
import './topbar.css';

export function TopBar() {
  const { view, t } = useFrameState();
  const { setRailOpen } = useFrameActions();
  const features = useFeatures();
  const items = useMemo(() => sortedTopBar(features.topBar ?? []), [features.topBar]);
  const OwnTitle = features.titles?.[view];
  const title =
    view === 'chat'
      ? t('newchat')
      : view === 'admin'
        ? 'Panel de control'
        : view === 'agent'
          ? t('nav.chat')
          : t(VIEW_LABELS[view] ?? 'nav.chat');
  return (
    <header className="topbar">
      <button
        type="button"
        className="icon-btn menu-btn"
        aria-label={t('common.menu')}
        title={t('common.menu')}
        onClick={() => setRailOpen(true)}
      >
        <IconMenu />
      </button>
      <h1 className="title" data-testid="view-title">
        <span className="title-text">{OwnTitle ? <Slot C={OwnTitle} /> : title}</span>
        {view === 'agent' && <span className="badge">CODE</span>}
      </h1>
      <div className="topbar-items">
        {items.map((item) => (
          <Slot key={item.id} C={item.C} />
        ))}
      </div>
    </header>
  );
}
