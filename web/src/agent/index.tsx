// The Code view's public surface: what it plugs into the frame. Only these small pieces are
// in the main script; the view, the folder selector and the controller load on first use.
import { useEffect, useLayoutEffect, useRef } from 'react';
import {
  MenuItem,
  TOP_BAR_ORDER,
  useFrameActions,
  useFrameState,
  type AttachRowProps,
  type ComposerConfig,
  type ComposerHook,
  type FeatureSet,
} from '../core';
import { lazyPart } from '../core';

const load = () => import('./controller');
const CodeView = lazyPart(() => import('./CodeView').then((m) => ({ default: m.CodeView })));
const FolderSelector = lazyPart(() =>
  import('./FolderSelector').then((m) => ({ default: m.FolderSelector })),
);

/** The top bar's folder selector, fetched only once the Code view is shown. */
function FolderItem() {
  const { view } = useFrameState();
  return view === 'agent' ? <FolderSelector /> : null;
}

/** "Añadir carpeta" in the chat and Code composers' "+" menus. */
function AddFolderRow({ close, t }: AttachRowProps) {
  const { emit } = useFrameActions();
  return (
    <MenuItem
      onSelect={() => {
        close();
        emit('add-folder');
      }}
    >
      {t('attachments.folder')}
    </MenuItem>
  );
}

/** Answers the frame's events for the Code view, whichever view is shown. */
function AgentSync() {
  const { view, t, model } = useFrameState();
  const actions = useFrameActions();
  const current = useRef({ view, t, model });
  useLayoutEffect(() => {
    current.current = { view, t, model };
  }, [view, t, model]);
  useEffect(() => {
    const offFolder = actions.on('add-folder', () => {
      if (current.current.view === 'chat') actions.goTo('agent');
      void load().then(({ agent }) => {
        const { t: lookup, model: chosen } = current.current;
        agent.connect({
          t: lookup,
          model: chosen,
          prompt: actions.prompt,
          confirm: actions.confirm,
          flashNotice: actions.flashNotice,
        });
        return agent.attach();
      });
    });
    const offReset = actions.on('new-agent-session', () => {
      void load().then(({ agent }) => agent.reset());
    });
    return () => {
      offFolder();
      offReset();
    };
  }, [actions]);
  return null;
}

const agentComposer: ComposerConfig = {
  placeholder: 'ph.agent',
  accept: 'image/*',
  pasteDrop: false,
  whileBusy: 'hold',
  slashHint: false,
  submit: async ({ text, images }) => (await load()).agent.submit(text, images),
  stop: () => void load().then(({ agent }) => agent.stop()),
};

/** `/clear` in the Code view starts a new agent session. */
const clearCommand: ComposerHook = {
  id: 'agent-clear',
  beforeSubmit(text, view) {
    if (view !== 'agent' || text !== '/clear') return text;
    void load().then(({ agent }) => agent.resetWithNotice());
    return null;
  },
};

export const agentFeature: FeatureSet = {
  views: { agent: CodeView },
  composers: { agent: agentComposer },
  composerHooks: [clearCommand],
  attachRows: [{ id: 'add-folder', order: 100, views: ['chat', 'agent'], C: AddFolderRow }],
  topBar: [{ id: 'folder', order: TOP_BAR_ORDER.folder, C: FolderItem }],
  background: [AgentSync],
};
