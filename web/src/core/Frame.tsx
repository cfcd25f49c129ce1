// The one top-level component: it holds the view, language, theme, models, projects,
// commands, the signed-in user and the overlays, and lays out the rail, the top bar, the
// view's body and the composer. Features reach it through `useFrame*`.
// The base sheet first: variables and element defaults that every other sheet builds on.
import './base.css';
import { useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState } from 'react';
import {
  api,
  hasToken,
  setToken,
  type CommandList,
  type Model,
  type Project,
  type User,
} from './api';
import { readBootQuery } from './boot';
import { Composer, ComposerStoreContext } from './Composer';
import { createComposerStore } from './composer-store';
import { confirmDialog, promptDialog } from './lazy-dialogs';
import type { FeatureSet } from './features';
import {
  FeaturesContext,
  FrameActionsContext,
  FrameStateContext,
  NoticeContext,
  createNoticeStore,
  useFeatures,
  useFrameState,
  useNotice,
  type FrameActions,
  type FrameEvent,
  type FrameState,
  type ViewId,
} from './frame-context';
import { currentLanguage, loadLanguage, lookup, setLanguage, type Lang } from './i18n';
import { onboardingDone } from './onboarding';
import { Rail } from './Rail';
import { useShortcuts } from './shortcuts';
import { Slot } from './Slot';
import { toggledTheme, useTheme } from './theme';
import { TopBar } from './TopBar';
import './frame-layout.css';
import './composer.css';
import './dialogs.css';
import { lazyPart, Part } from './lazy-part';

// Shown on demand: their code is fetched when they first open, so the main script carries
// only what the first paint needs.
const AccountDialog = lazyPart(() =>
  import('./AccountDialog').then((m) => ({ default: m.AccountDialog })),
);
const Settings = lazyPart(() => import('./Settings').then((m) => ({ default: m.Settings })));
const overlays = () => import('./overlays');
const Onboarding = lazyPart(() => overlays().then((m) => ({ default: m.Onboarding })));
const SignInGate = lazyPart(() => overlays().then((m) => ({ default: m.SignInGate })));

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

function NoticeLine() {
  const notice = useNotice();
  return notice ? (
    <div className="notice" role="status">
      {notice}
    </div>
  ) : null;
}

function HintRow({ view, slash }: { view: ViewId; slash: boolean }) {
  const { t, voiceHint } = useFrameState();
  const features = useFeatures();
  return (
    <div className="hint-row">
      <span className="hints">
        {voiceHint ?? (
          <>
            <kbd>Enter</kbd> {t('hint')} · <kbd>Shift+Enter</kbd> {t('hint2')}
            {slash && (
              <>
                {' · '}
                <kbd>/</kbd> {t('hint3')}
              </>
            )}
          </>
        )}
      </span>
      {view === 'chat' && <Slot C={features.hintAside} />}
    </div>
  );
}

export interface FrameProps {
  features?: FeatureSet;
}

export function Frame({ features = {} }: FrameProps) {
  const [view, setView] = useState<ViewId>('chat');
  const [lang, setLangState] = useState<Lang>(() => currentLanguage());
  const [theme, setTheme] = useTheme();
  const [models, setModels] = useState<Model[]>([]);
  const [model, setModel] = useState<string | null>(null);
  const [projects, setProjects] = useState<Project[]>([]);
  const [commands, setCommands] = useState<CommandList | null>(null);
  const [projectId, setProjectId] = useState<string | null>(null);
  const [user, setUser] = useState<User | null>(null);
  const [accountChecked, setAccountChecked] = useState(false);
  const [railOpen, setRailOpen] = useState(false);
  const [account, setAccount] = useState<{ open: boolean; reset: string | null }>({
    open: false,
    reset: null,
  });
  const [onboarding, setOnboarding] = useState(() => !onboardingDone());
  // The notice lives outside the frame's state, so a notice coming and going redraws the
  // notice line only.
  const [notice] = useState(createNoticeStore);
  const [voiceHint, setVoiceHint] = useState<string | null>(null);
  const [composerStore] = useState(createComposerStore);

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

  // Spanish past the first screen (views, dialogs, notices) comes right after the first paint,
  // and the texts redraw once it is here. A failed fetch is tried again on the next change.
  const [textsIn, setTextsIn] = useState(0);
  useEffect(() => {
    if (lang !== 'es') return;
    loadLanguage('es').then(
      () => setTextsIn((n) => n + 1),
      () => undefined,
    );
  }, [lang]);
  const t = useMemo(() => {
    void textsIn; // a new lookup, so everything that reads texts redraws
    return lookup(lang);
  }, [lang, textsIn]);
  useEffect(() => {
    document.documentElement.lang = lang;
  }, [lang]);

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

  const actions = useMemo<FrameActions>(() => {
    const goTo = (v: ViewId) => {
      setView(v);
      setRailOpen(false);
    };
    const newChat = () => {
      goTo('chat');
      emit('new-chat');
    };
    const openAccount = () => setAccount((a) => ({ open: true, reset: a.reset }));
    return {
      goTo,
      newChat,
      // The texts first, so the whole interface switches at once; a table that cannot be
      // fetched (offline, never cached) leaves the language as it was and says why.
      setLang: (l) => {
        loadLanguage(l).then(
          () => {
            setLanguage(l);
            setLangState(l);
          },
          (e: unknown) => {
            notice.flash('Error: ' + String(e).slice(0, 120), 4000);
          },
        );
      },
      setTheme,
      toggleTheme: () => setTheme(toggledTheme),
      setModel,
      setProjectId,
      reloadProjects,
      addProject: (project) =>
        setProjects((list) => [project, ...list.filter((p) => p.id !== project.id)]),
      reloadCommands,
      refreshUser,
      // The next person at this screen must not find the last account's conversation open.
      signOut: () => {
        setToken(null);
        setUser(null);
        newChat();
        emit('signed-out');
        void refreshUser();
      },
      openAccount,
      setNotice: notice.set,
      flashNotice: notice.flash,
      prompt: promptDialog,
      confirm: confirmDialog,
      setDraft: (text, target = 'chat') => composerStore.update(target, () => ({ text })),
      setVoiceHint,
      setRailOpen,
      on,
      emit,
    };
  }, [emit, on, refreshUser, reloadProjects, reloadCommands, setTheme, composerStore, notice]);

  // Every sign-in: the account, and the projects and commands that belong to it.
  const signedIn = useCallback(async () => {
    await refreshUser();
    void reloadProjects();
    void reloadCommands();
    emit('signed-in');
  }, [refreshUser, reloadProjects, reloadCommands, emit]);

  // Boot, once, in the order the rest of the app relies on. A layout effect, so the requests
  // are out before any feature's effects run (theirs are passive: the conversation list, the
  // polls) while everything mounts in one pass, with nothing drawn twice before the first paint.
  useLayoutEffect(() => {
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
    if (q.prompt !== undefined) composerStore.update('chat', () => ({ text: q.prompt ?? '' }));
    if (q.reset !== undefined) setAccount({ open: true, reset: q.reset });
    if (q.verify !== undefined) api.verifyEmail(q.verify).catch(() => {});
    return () => {
      live = false;
    };
  }, [refreshUser, reloadProjects, reloadCommands, composerStore]);

  // The gate brings the account dialog up by itself whenever nobody is signed in.
  const gated = accountChecked && !user;
  useEffect(() => {
    if (gated) {
      setAccount((a) => (a.open ? a : { open: true, reset: null }));
    }
  }, [gated]);

  useShortcuts({ newChat: actions.newChat, railOpen, setRailOpen });
  const narrow = useNarrow();

  const state = useMemo<FrameState>(
    () => ({
      view,
      lang,
      t,
      theme,
      models,
      model,
      projectId,
      projects,
      commands,
      user,
      accountChecked,
      voiceHint,
      railOpen,
    }),
    [
      view,
      lang,
      t,
      theme,
      models,
      model,
      projectId,
      projects,
      commands,
      user,
      accountChecked,
      voiceHint,
      railOpen,
    ],
  );

  const ViewBody = features.views?.[view];
  const composer = features.composers?.[view];

  return (
    <FeaturesContext.Provider value={features}>
      <FrameActionsContext.Provider value={actions}>
        <FrameStateContext.Provider value={state}>
          <NoticeContext.Provider value={notice}>
            <ComposerStoreContext.Provider value={composerStore}>
              <div className={railOpen ? 'app rail-open' : 'app'}>
                <Rail
                  narrow={narrow}
                  onNewAgentSession={() => {
                    emit('new-agent-session');
                    setRailOpen(false);
                  }}
                />
                <div className="backdrop" onClick={() => setRailOpen(false)} aria-hidden="true" />
                <main className="main">
                  <TopBar />
                  <NoticeLine />
                  <section className="view" data-view={view}>
                    {view === 'customize' ? (
                      <Part>
                        <Settings slots={features.settings} />
                      </Part>
                    ) : ViewBody ? (
                      <Slot C={ViewBody} />
                    ) : view === 'chat' ? (
                      <div className="welcome">
                        <h2>{t('welcome_h')}</h2>
                        <p className="muted">{t('welcome_chat')}</p>
                      </div>
                    ) : null}
                  </section>
                  {composer && (
                    <div className="composer-area">
                      <Composer key={view} view={view} config={composer} />
                      <HintRow view={view} slash={composer.slashHint} />
                    </div>
                  )}
                </main>
                {features.background?.map((C, i) => (
                  <Slot key={i} C={C} />
                ))}
                {gated && (
                  <Part>
                    <SignInGate onSignIn={actions.openAccount} />
                  </Part>
                )}
                {/* One modal at a time: the account dialog waits for the onboarding. */}
                {account.open && !onboarding && (
                  <Part>
                    <AccountDialog
                      key={account.reset ?? 'account'}
                      t={t}
                      user={hasToken() ? user : null}
                      resetToken={account.reset}
                      onClose={() => setAccount({ open: false, reset: null })}
                      onAuthenticated={signedIn}
                      onSignOut={actions.signOut}
                      Panel={features.accountPanel}
                    />
                  </Part>
                )}
                {onboarding && (
                  <Part>
                    <Onboarding skipLabel={t('common.skip')} onDone={() => setOnboarding(false)} />
                  </Part>
                )}
              </div>
            </ComposerStoreContext.Provider>
          </NoticeContext.Provider>
        </FrameStateContext.Provider>
      </FrameActionsContext.Provider>
    </FeaturesContext.Provider>
  );
}
