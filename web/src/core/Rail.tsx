// The side rail: logo, the two tabs, New, the view groups, the conversation list slot, and
// the foot with the update slot and the user menu.
import type { ComponentType, MouseEvent } from 'react';
import { useFeatures, useFrameActions, useFrameState, type ViewId } from './frame-context';
import { IconCode, IconHome, IconPlus, Logo } from './icons';
import { Slot } from './Slot';
import { UserMenu } from './UserMenu';
import { MAIN_GROUP, TOOLS_GROUP, VIEW_LABELS } from './views';
import './rail.css';

export function Rail({
  narrow,
  onNewAgentSession,
}: {
  narrow: boolean;
  onNewAgentSession(): void;
}) {
  const { view, t, railOpen } = useFrameState();
  const { goTo, newChat } = useFrameActions();
  const features = useFeatures();
  const isAgent = view === 'agent';

  // Tabs are links (there is no address routing, so the click is handled here).
  const follow = (target: ViewId) => (e: MouseEvent) => {
    e.preventDefault();
    goTo(target);
  };
  const navItem = ([id, Icon]: [ViewId, ComponentType<{ size?: number }>]) => (
    <button
      key={id}
      type="button"
      className={view === id ? 'nav-item on' : 'nav-item'}
      aria-current={view === id ? 'page' : undefined}
      onClick={() => goTo(id)}
    >
      <Icon />
      <span>{t(VIEW_LABELS[id]!)}</span>
    </button>
  );

  return (
    <aside
      className="rail"
      aria-label="ruvo"
      data-testid="rail"
      // A closed drawer is off screen: keep keyboard focus and screen readers out of it too.
      inert={narrow && !railOpen ? true : undefined}
    >
      <div className="rail-logo">
        <Logo />
        <span className="wordmark">ruvo</span>
      </div>
      <nav className="rail-tabs" aria-label="ruvo">
        <a
          href="#chat"
          aria-current={!isAgent ? 'page' : undefined}
          className={!isAgent ? 'rail-tab on' : 'rail-tab'}
          onClick={follow('chat')}
        >
          <IconHome size={16} />
          <span>{t('nav.home')}</span>
        </a>
        <a
          href="#code"
          aria-current={isAgent ? 'page' : undefined}
          className={isAgent ? 'rail-tab on' : 'rail-tab'}
          onClick={follow('agent')}
        >
          <IconCode size={16} />
          <span>{' Code'}</span>
        </a>
      </nav>
      <button
        type="button"
        className="new-btn"
        onClick={() => (isAgent ? onNewAgentSession() : newChat())}
      >
        <IconPlus size={16} />
        <span>{isAgent ? t('chat.newAgentSession') : t('new')}</span>
      </button>
      <nav className="rail-nav" aria-label={t('nav.tools')}>
        {MAIN_GROUP.map(navItem)}
        <div className="group-label">{t('nav.tools')}</div>
        {TOOLS_GROUP.map(navItem)}
      </nav>
      <div className="rail-list">
        <Slot C={features.railList} />
      </div>
      <div className="rail-foot">
        <Slot C={features.railFoot} />
        <UserMenu />
      </div>
    </aside>
  );
}
