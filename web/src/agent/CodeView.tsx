// The Code view's body: the agent transcript with its activity line, and beside it the file
// panel (workspace, entries, the agent's changes, a file preview), plus the diff window.
import { memo, useEffect, useLayoutEffect, useRef, useSyncExternalStore } from 'react';
import { icons, Modal, useBusy, useFrameActions, useFrameState, type Lookup } from '../core';
import { Markdown } from '../chat';
import { agent, type AgentChange, type AgentState, type DiffWindow } from './controller';
import {
  isBlocked,
  planLines,
  toolStatus,
  toolTarget,
  type AgentItem,
  type ToolItem,
} from './transcript';
import './agent.css';

const WORKING = 'ruvo está trabajando…';
const NO_DIFF = 'Sin diferencias con el estado actual.';
const CHANGE_ROWS = 12;
const ATTACH_HINT =
  'Elige arriba la carpeta de TU proyecto y dame una tarea: leo, escribo y ejecuto ahí mismo.';

function useAgent(): AgentState {
  return useSyncExternalStore(agent.subscribe, agent.getState);
}

/** Keeps the controller linked to the frame: texts, the model, dialogs, the notice. */
export function useAgentLink(): void {
  const { t, model } = useFrameState();
  const { prompt, confirm, flashNotice } = useFrameActions();
  useLayoutEffect(() => {
    agent.connect({ t, model, prompt, confirm, flashNotice });
  }, [t, model, prompt, confirm, flashNotice]);
}

function Ring() {
  return <span className="ring" aria-hidden="true" />;
}

function ToolRow({ item, approved, t }: { item: ToolItem; approved: boolean; t: Lookup }) {
  const blocked = isBlocked(item);
  const status = toolStatus(item);
  const target = toolTarget(item.input);
  return (
    <details
      className={'tool-row' + (blocked ? ' blocked' : '')}
      open={blocked}
      data-testid="tool-row"
    >
      <summary>
        <span className="tool-name">{item.name}</span>
        {target && <code className="tool-target">{target}</code>}
        <span className={'tool-status ' + (blocked ? 'st-blocked' : 'st-' + status.slice(0, 4))}>
          {status}
        </span>
      </summary>
      {item.result !== undefined && <pre className="tool-result">{item.result}</pre>}
      {blocked &&
        (approved ? (
          <p className="approved" role="status">
            {t('agent.approvedHelp')}
          </p>
        ) : (
          <button
            type="button"
            className="btn-ghost approve"
            onClick={() => void agent.approve(item)}
          >
            {'✓ ' + t('agent.allowOnce')}
          </button>
        ))}
    </details>
  );
}

const Item = memo(function Item({
  item,
  approved,
  t,
}: {
  item: AgentItem;
  approved: boolean;
  t: Lookup;
}) {
  switch (item.kind) {
    case 'user':
      return (
        <div className="msg user" data-testid="agent-user">
          <div className="who">{t('you')}</div>
          <div className="bubble">
            <div className="user-text">{item.text}</div>
          </div>
        </div>
      );
    case 'assistant':
      return (
        <div className="msg assistant" data-testid="agent-assistant">
          <div className="who">ruvo</div>
          {item.text ? (
            <div className="md">
              <Markdown text={item.text} />
            </div>
          ) : (
            <Ring />
          )}
        </div>
      );
    case 'progress':
      return <div className="agent-progress">{'✓ ' + item.text}</div>;
    case 'error':
      return <div className="agent-error">{'⚠ ' + item.text}</div>;
    case 'plan':
      return (
        <div className="plan-card" data-testid="plan">
          <div className="plan-title">Plan</div>
          <ul>
            {planLines(item.steps).map((l, i) => (
              <li key={i} className={l.done ? 'done' : undefined}>
                <span className="plan-mark" aria-hidden="true">
                  {l.done ? '✓' : '○'}
                </span>
                {l.text}
              </li>
            ))}
          </ul>
        </div>
      );
    case 'tool':
      return <ToolRow item={item} approved={approved} t={t} />;
    default:
      return null;
  }
});

function Transcript({ state, t }: { state: AgentState; t: Lookup }) {
  const busy = useBusy();
  const end = useRef<HTMLDivElement>(null);
  useEffect(() => {
    end.current?.scrollIntoView?.({ block: 'end' });
  }, [state.items, busy]);
  const ws = state.workspace;
  const empty = state.items.length === 0;
  return (
    <div className="agent-thread">
      <div className={empty ? 'thread empty' : 'thread'} data-testid="agent-thread">
        {empty && (
          <div className="welcome">
            <h2>{t('welcome_h')}</h2>
            <p className="muted">
              {ws?.can_connect && !ws.connected ? ATTACH_HINT : t('welcome_agent')}
            </p>
          </div>
        )}
        {state.items.map((item, i) => (
          <Item
            key={i}
            item={item}
            approved={item.kind === 'tool' && state.approved.has(item)}
            t={t}
          />
        ))}
        <div className="agent-activity" aria-live="polite" data-testid="agent-activity">
          {busy && (
            <>
              <Ring />
              <span>{state.activity ?? WORKING}</span>
            </>
          )}
        </div>
        <div ref={end} />
      </div>
    </div>
  );
}

function Changes({ state, t }: { state: AgentState; t: Lookup }) {
  if (state.changes.length === 0) return null;
  return (
    <section className="changes" aria-label={t('changes.title')} data-testid="changes">
      <h4>{t('changes.title')}</h4>
      {state.note && (
        <p className="changes-note" role="status">
          {state.note}
        </p>
      )}
      <ul>
        {state.changes.slice(0, CHANGE_ROWS).map((c: AgentChange) => (
          <li key={c.id} className="change-row">
            <span className="change-mark" aria-hidden="true">
              {c.action === 'create' ? '＋' : '✎'}
            </span>
            <span className="change-path" title={c.path}>
              {c.path}
            </span>
            <button
              type="button"
              className="mini-btn"
              title={t('changes.viewDiff')}
              aria-label={t('changes.viewDiff') + ': ' + c.path}
              onClick={() => void agent.showDiff(c)}
            >
              diff
            </button>
            <button
              type="button"
              className="mini-btn"
              title={t('changes.undo')}
              aria-label={t('changes.undo') + ': ' + c.path}
              onClick={() => void agent.revert(c)}
            >
              ↩
            </button>
          </li>
        ))}
      </ul>
    </section>
  );
}

function lineClass(line: string): string {
  if (line.startsWith('+')) return 'd-add';
  if (line.startsWith('-')) return 'd-del';
  return 'd-ctx';
}

function DiffView({ diff }: { diff: DiffWindow }) {
  return (
    <Modal label={diff.path} onCancel={() => agent.closeDiff()} outsideCancels testId="diff">
      <div className="modal diff-window">
        <div className="diff-head">
          <code className="diff-path">{diff.path}</code>
          <button
            type="button"
            className="icon-btn"
            aria-label="Cerrar"
            title="Cerrar"
            onClick={() => agent.closeDiff()}
          >
            <icons.IconClose size={16} />
          </button>
        </div>
        {diff.diff ? (
          <pre className="diff-lines">
            {diff.diff.split('\n').map((line, i) => (
              <div key={i} className={lineClass(line)}>
                {line === '' ? ' ' : line}
              </div>
            ))}
          </pre>
        ) : (
          <p className="muted">{NO_DIFF}</p>
        )}
      </div>
    </Modal>
  );
}

function FilePanel({ state, t }: { state: AgentState; t: Lookup }) {
  const ws = state.workspace;
  const connected = !!ws?.connected;
  const title = connected ? ws!.name : 'workspace';
  return (
    <aside className="files-panel" aria-label={title} data-testid="files-panel">
      <div className="files-head">
        <span className="files-title" title={ws?.path ?? ''}>
          {title}
        </span>
        {state.items.length > 0 && (
          <button
            type="button"
            className="icon-btn"
            title={t('agent.reset')}
            aria-label={t('agent.reset')}
            onClick={() => void agent.confirmReset()}
          >
            <icons.IconBin size={16} />
          </button>
        )}
        <button
          type="button"
          className="icon-btn"
          title="Refrescar"
          aria-label="Refrescar"
          onClick={() => void agent.readListing()}
        >
          ⟳
        </button>
      </div>
      {ws?.can_connect ? (
        <>
          <div className="connect-bar">
            <button type="button" className="btn-ghost connect" onClick={() => void agent.attach()}>
              <icons.IconFolder size={16} />
              {t('workspace.connectFolder')}
            </button>
            {connected && (
              <button
                type="button"
                className="icon-btn"
                title={t('workspace.disconnect')}
                aria-label={t('workspace.disconnect')}
                onClick={() => void agent.detach()}
              >
                <icons.IconClose size={14} />
              </button>
            )}
          </div>
          {connected && (
            <div className="ws-path" title={ws!.path}>
              {ws!.path}
            </div>
          )}
        </>
      ) : (
        <p className="muted small web-only">{t('workspace.webOnly')}</p>
      )}
      {state.entries.length === 0 ? (
        <p className="muted small">{t('workspace.empty')}</p>
      ) : (
        <ul className="entries" data-testid="entries">
          {state.entries.map((e) =>
            e.type === 'dir' ? (
              <li key={e.path} className="entry dir">
                {'▸ ' + e.name}
              </li>
            ) : (
              <li key={e.path} className="entry file">
                <button type="button" onClick={() => void agent.openPreview(e)}>
                  {e.name}
                </button>
              </li>
            ),
          )}
        </ul>
      )}
      <Changes state={state} t={t} />
      {state.preview && (
        <div className="preview" data-testid="preview">
          <div className="preview-head">
            <code>{state.preview.path}</code>
            <button
              type="button"
              className="icon-btn"
              aria-label="Cerrar"
              title="Cerrar"
              onClick={() => agent.closePreview()}
            >
              <icons.IconClose size={14} />
            </button>
          </div>
          <pre className="preview-body">{state.preview.content}</pre>
        </div>
      )}
    </aside>
  );
}

export function CodeView() {
  const { t } = useFrameState();
  useAgentLink();
  const state = useAgent();
  useEffect(() => {
    void agent.enter();
  }, []);
  return (
    <div className="code-view" data-testid="code-view">
      <Transcript state={state} t={t} />
      <FilePanel state={state} t={t} />
      {state.diff && <DiffView diff={state.diff} />}
    </div>
  );
}
