import {
  Suspense,
  useCallback,
  useEffect,
  useMemo,
  useRef,
  useState,
  type ComponentType,
  type ReactNode,
} from 'react';
import { api, hasToken, setToken, type Model, type Project, type User } from './api';
import { AccountDialog } from './AccountDialog';
import { confirmDialog, promptDialog } from './dialogs';
import {
  FrameContext,
  type FeatureSet,
  type FrameEvent,
  type FrameServices,
  type ViewId,
} from './frame-context';
import { currentLanguage, lookup, setLanguage, type Lang, type TextKey } from './i18n';
import {
  IconClock,
  IconCode,
  IconFolder,
  IconHome,
  IconLogout,
  IconMenu,
  IconMoon,
  IconNetwork,
  IconPlus,
  IconShield,
  IconSliders,
  IconSpark,
  IconSun,
  IconTasks,
  IconUser,
  Logo,
} from './icons';
import { Onboarding, onboardingDone, SignInGate } from './overlays';
import { Settings } from './Settings';
import { toggledTheme, useTheme } from './theme';

const VIEW_LABELS: Partial<Record<ViewId, TextKey>> = {
  chat: 'nav.chat',
  projects: 'nav.projects',
  artifacts: 'nav.artifacts',
  scheduled: 'nav.scheduled',
  tasks: 'nav.tasks',
  red: 'nav.red',
  customize: 'nav.customize',
};

const MAIN_GROUP: [ViewId, ComponentType<{ size?: number }>][] = [
  ['projects', IconFolder],
  ['artifacts', IconSpark],
];
const TOOLS_GROUP: [ViewId, ComponentType<{ size?: number }>][] = [
  ['scheduled', IconClock],
  ['tasks', IconTasks],
  ['red', IconNetwork],
  ['customize', IconSliders],
];

const COMPOSER_VIEWS: ViewId[] = ['chat', 'agent', 'tasks'];

/**
 * A feature slot. Features may hand over lazily loaded components (`React.lazy`), so that
 * their code stays out of the main script; the frame shows nothing there until it arrives.
 */
function Render({ C }: { C?: ComponentType }) {
  return C ? (
    <Suspense fallback={null}>
      <C />
    </Suspense>
  ) : null;
}

/** Reads boot-time links from the address and strips the query without reloading. */
function readBootQuery(): { prompt?: string; reset?: string; verify?: string } {
  const q = new URLSearchParams(window.location.search);
  const out = {
    prompt: q.get('prompt') ?? undefined,
    reset: q.get('reset') ?? undefined,
    verify: q.get('verify') ?? undefined,
  };
  if (out.prompt !== undefined || out.reset !== undefined || out.verify !== undefined) {
    window.history.replaceState(window.history.state, '', window.location.pathname);
  }
  return out;
}

function MenuItem(props: {
  icon: ReactNode;
  danger?: boolean;
  onSelect: () => void;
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

function UserButton(props: {
  user: User | null;
  signedOutLine: string;
  open: boolean;
  onToggle(): void;
}) {
  const { user } = props;
  const initial = (user?.name || user?.email || 'ruvo').charAt(0).toUpperCase();
  const label = user?.name || user?.email || 'Invitado';
  return (
    <button
      type="button"
      className="user-btn"
      aria-haspopup="menu"
      aria-expanded={props.open}
      onClick={props.onToggle}
      data-testid="user-button"
    >
      <span className="avatar" aria-hidden="true">
        {initial}
      </span>
      <span className="user-lines">
        <span className="user-name">{label}</span>
        {!user && <span className="user-sub">{props.signedOutLine}</span>}
      </span>
    </button>
  );
}

const NARROW_QUERY = '(max-width: 760px)';

/** Whether the window is at the drawer breakpoint, following resizes. */
function useNarrow(): boolean {
  const query = () =>
    typeof window.matchMedia === 'function' && window.matchMedia(NARROW_QUERY).matches;
  const [narrow, setNarrow] = useState(query);
  useEffect(() => {
    if (typeof window.matchMedia !== 'function') return;
    const mq = window.matchMedia(NARROW_QUERY);
    const onChange = () => setNarrow(mq.matches);
    mq.addEventListener('change', onChange);
    return () => mq.removeEventListener('change', onChange);
  }, []);
  return narrow;
}

export interface FrameProps {
  features?: FeatureSet;
}

/** The one top-level component: view, language, theme, rail, top bar and overlays. */
export function Frame({ features = {} }: FrameProps) {
  const [view, setView] = useState<ViewId>('chat');
  const [lang, setLangState] = useState<Lang>(() => currentLanguage());
  const [theme, setTheme] = useTheme();
  const [models, setModels] = useState<Model[]>([]);
  const [model, setModel] = useState<string | null>(null);
  const [projects, setProjects] = useState<Project[]>([]);
  const [commands, setCommands] = useState<Record<string, unknown> | null>(null);
  const [projectId, setProjectId] = useState<string | null>(null);
  const [conversationId, setConversationId] = useState<string | null>(null);
  const [conversationTitle, setConversationTitle] = useState<string | null>(null);
  const [user, setUser] = useState<User | null>(null);
  const [accountChecked, setAccountChecked] = useState(false);
  const [railOpen, setRailOpen] = useState(false);
  const [menuOpen, setMenuOpen] = useState(false);
  const [account, setAccount] = useState<{ open: boolean; reset: string | null }>({
    open: false,
    reset: null,
  });
  const [onboarding, setOnboarding] = useState(() => !onboardingDone());
  const [notice, setNotice] = useState<string | null>(null);
  const [draft, setDraft] = useState('');
  const [voiceHint, setVoiceHint] = useState<string | null>(null);
  const [booted, setBooted] = useState(false);

  const listeners = useRef(new Map<FrameEvent, Set<() => void>>());
  const emit = useCallback((e: FrameEvent) => {
    listeners.current.get(e)?.forEach((l) => l());
  }, []);
  const on = useCallback((e: FrameEvent, l: () => void) => {
    const set = listeners.current.get(e) ?? new Set();
    set.add(l);
    listeners.current.set(e, set);
    return () => {
      set.delete(l);
    };
  }, []);

  const t = useMemo(() => lookup(lang), [lang]);
  useEffect(() => {
    document.documentElement.lang = lang;
  }, [lang]);

  const setLang = useCallback((l: Lang) => {
    setLanguage(l);
    setLangState(l);
  }, []);

  const goTo = useCallback((v: ViewId) => {
    setView(v);
    setRailOpen(false);
  }, []);

  const newChat = useCallback(() => {
    setView('chat');
    setConversationId(null);
    setConversationTitle(null);
    setRailOpen(false);
    emit('new-chat');
  }, [emit]);

  // Only the latest account check counts: an older, slower answer (say the boot's failing
  // check arriving after a sign-in) must not sign the user back out.
  const meSeq = useRef(0);
  const refreshUser = useCallback(async () => {
    const seq = ++meSeq.current;
    let next: User | null = null;
    try {
      next = await api.me();
    } catch {
      next = null;
    }
    if (seq === meSeq.current) {
      setUser(next);
      setAccountChecked(true);
    }
  }, []);

  const reloadProjects = useCallback(async () => {
    try {
      const list = await api.listProjects();
      setProjects(Array.isArray(list) ? list : []);
    } catch {
      // a failed read keeps the list
    }
  }, []);

  const reloadCommands = useCallback(async () => {
    try {
      setCommands(await api.listCommands());
    } catch {
      // the built-in commands remain
    }
  }, []);

  const openAccount = useCallback(() => setAccount((a) => ({ open: true, reset: a.reset })), []);

  const signOut = useCallback(() => {
    setToken(null);
    setUser(null);
    void refreshUser();
  }, [refreshUser]);

  // Boot, once, in the order the rest of the app relies on.
  useEffect(() => {
    let live = true;
    api
      .models()
      .then((r) => {
        if (!live) return;
        const list = Array.isArray(r.models) ? r.models : [];
        setModels(list);
        setModel((cur) => (cur && list.some((m) => m.id === cur) ? cur : (r.default ?? cur)));
      })
      .catch(() => {});
    void reloadProjects();
    void reloadCommands();
    void refreshUser();
    const q = readBootQuery();
    if (q.prompt !== undefined) setDraft(q.prompt);
    if (q.reset !== undefined) setAccount({ open: true, reset: q.reset });
    if (q.verify !== undefined) api.verifyEmail(q.verify).catch(() => {});
    setBooted(true);
    return () => {
      live = false;
    };
  }, [refreshUser, reloadProjects, reloadCommands]);

  // The gate brings the account dialog up by itself whenever nobody is signed in.
  const gated = accountChecked && !user;
  useEffect(() => {
    if (gated) {
      setAccount((a) => (a.open ? a : { open: true, reset: null }));
    }
  }, [gated]);

  // Window-wide shortcuts.
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      const mod = e.ctrlKey || e.metaKey;
      if (!mod) return;
      const k = e.key.toLowerCase();
      if (k === 'k' && !e.shiftKey) {
        e.preventDefault();
        newChat();
      } else if (k === 'f' && e.shiftKey) {
        e.preventDefault();
        setRailOpen(true);
        window.setTimeout(() => {
          document.querySelector<HTMLElement>('[data-rail-search]')?.focus();
        }, 50);
      }
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, [newChat]);

  // A closed drawer is off screen: keep keyboard focus and screen readers out of it too.
  const narrow = useNarrow();
  useEffect(() => {
    if (!railOpen) return;
    const onKey = (e: KeyboardEvent) => {
      if (e.key === 'Escape') setRailOpen(false);
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, [railOpen]);

  // The user menu closes on any click outside it.
  const menuRef = useRef<HTMLDivElement>(null);
  useEffect(() => {
    if (!menuOpen) return;
    const onDown = (e: MouseEvent) => {
      if (menuRef.current && !menuRef.current.contains(e.target as Node)) setMenuOpen(false);
    };
    document.addEventListener('mousedown', onDown);
    return () => document.removeEventListener('mousedown', onDown);
  }, [menuOpen]);

  const services: FrameServices = {
    view,
    goTo,
    newChat,
    lang,
    setLang,
    t,
    theme,
    setTheme,
    toggleTheme: () => setTheme(toggledTheme(theme)),
    models,
    model,
    setModel,
    conversationId,
    setConversationId,
    conversationTitle,
    setConversationTitle,
    projectId,
    setProjectId,
    projects,
    reloadProjects,
    commands,
    reloadCommands,
    user,
    accountChecked,
    refreshUser,
    signOut,
    openAccount,
    notice,
    setNotice,
    prompt: promptDialog,
    confirm: confirmDialog,
    draft,
    setDraft,
    voiceHint,
    setVoiceHint,
    railOpen,
    setRailOpen,
    on,
  };

  const isAgent = view === 'agent';
  const title =
    view === 'chat'
      ? conversationTitle || t('newchat')
      : view === 'admin'
        ? 'Panel de control'
        : view === 'agent'
          ? t('nav.chat')
          : t(VIEW_LABELS[view] ?? 'nav.chat');

  const ViewBody = features.views?.[view];
  // A user-menu entry that closes the menu before it acts.
  const pick = (action: () => void) => () => {
    setMenuOpen(false);
    action();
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
    <FrameContext.Provider value={services}>
      <div className={railOpen ? 'app rail-open' : 'app'}>
        <aside
          className="rail"
          aria-label="ruvo"
          data-testid="rail"
          inert={narrow && !railOpen ? true : undefined}
        >
          <div className="rail-logo">
            <Logo />
            <span className="wordmark">ruvo</span>
          </div>
          <div className="rail-tabs" role="tablist">
            <button
              type="button"
              role="tab"
              aria-selected={!isAgent}
              className={!isAgent ? 'rail-tab on' : 'rail-tab'}
              onClick={() => goTo('chat')}
            >
              <IconHome size={16} />
              <span>{t('nav.home')}</span>
            </button>
            <button
              type="button"
              role="tab"
              aria-selected={isAgent}
              className={isAgent ? 'rail-tab on' : 'rail-tab'}
              onClick={() => goTo('agent')}
            >
              <IconCode size={16} />
              <span>{' Code'}</span>
            </button>
          </div>
          <button
            type="button"
            className="new-btn"
            onClick={() => {
              if (isAgent) {
                emit('new-agent-session');
                setRailOpen(false);
              } else {
                newChat();
              }
            }}
          >
            <IconPlus size={16} />
            <span>{isAgent ? t('chat.newAgentSession') : t('new')}</span>
          </button>
          <nav className="rail-nav">
            {MAIN_GROUP.map(navItem)}
            <div className="group-label">{t('nav.tools')}</div>
            {TOOLS_GROUP.map(navItem)}
          </nav>
          <div className="rail-list">
            <Render C={features.railList} />
          </div>
          <div className="rail-foot" ref={menuRef}>
            <Render C={features.railFoot} />
            {menuOpen && (
              <div className="user-menu" role="menu">
                <MenuItem icon={<IconSliders size={16} />} onSelect={pick(() => goTo('customize'))}>
                  {t('account.customize')}
                </MenuItem>
                {user?.is_admin === true && (
                  <MenuItem icon={<IconShield size={16} />} onSelect={pick(() => goTo('admin'))}>
                    Panel de control
                  </MenuItem>
                )}
                <MenuItem
                  icon={<IconUser size={16} />}
                  onSelect={pick(() => {
                    openAccount();
                    void refreshUser();
                  })}
                >
                  {t('account.plan')}
                </MenuItem>
                <MenuItem
                  icon={theme === 'light' ? <IconMoon size={16} /> : <IconSun size={16} />}
                  onSelect={() => setTheme(toggledTheme(theme))}
                >
                  {theme === 'light' ? 'Modo oscuro' : 'Modo claro'}
                </MenuItem>
                {user ? (
                  <MenuItem icon={<IconLogout size={16} />} danger onSelect={pick(signOut)}>
                    {t('account.signOut')}
                  </MenuItem>
                ) : (
                  <MenuItem icon={<IconUser size={16} />} onSelect={pick(openAccount)}>
                    {t('account.signIn')}
                  </MenuItem>
                )}
              </div>
            )}
            <UserButton
              user={user}
              signedOutLine={t('account.noSession')}
              open={menuOpen}
              onToggle={() => setMenuOpen((o) => !o)}
            />
          </div>
        </aside>
        <div className="backdrop" onClick={() => setRailOpen(false)} aria-hidden="true" />
        <main className="main">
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
              <span className="title-text">{title}</span>
              {isAgent && <span className="badge">CODE</span>}
            </h1>
            <div className="topbar-items">
              {features.topBar?.map((C, i) => (
                <Render key={i} C={C} />
              ))}
            </div>
          </header>
          {notice && (
            <div className="notice" role="status">
              {notice}
            </div>
          )}
          <section className="view" data-view={view}>
            {view === 'customize' ? (
              <Settings slots={features.settings} />
            ) : ViewBody ? (
              <Render C={ViewBody} />
            ) : view === 'chat' ? (
              <div className="welcome">
                <h2>{t('welcome_h')}</h2>
                <p className="muted">{t('welcome_chat')}</p>
              </div>
            ) : null}
          </section>
          {COMPOSER_VIEWS.includes(view) && (
            <div className="composer-area">
              <Render C={features.composer} />
              <div className="hint-row">
                <span className="hints">
                  {voiceHint ?? (
                    <>
                      <kbd>Enter</kbd> {t('hint')} · <kbd>Shift+Enter</kbd> {t('hint2')}
                      {view === 'chat' && (
                        <>
                          {' · '}
                          <kbd>/</kbd> {t('hint3')}
                        </>
                      )}
                    </>
                  )}
                </span>
                {view === 'chat' && <Render C={features.hintAside} />}
              </div>
            </div>
          )}
        </main>
        {booted && features.background?.map((C, i) => <Render key={i} C={C} />)}
        {gated && <SignInGate onSignIn={openAccount} />}
        {account.open && (
          <AccountDialog
            key={account.reset ?? 'account'}
            t={t}
            user={hasToken() ? user : null}
            resetToken={account.reset}
            onClose={() => setAccount({ open: false, reset: null })}
            onAuthenticated={refreshUser}
            onSignOut={signOut}
            Panel={features.accountPanel}
          />
        )}
        {onboarding && (
          <Onboarding skipLabel={t('common.skip')} onDone={() => setOnboarding(false)} />
        )}
      </div>
    </FrameContext.Provider>
  );
}
