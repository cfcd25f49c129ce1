// The Code view's folder selector in the top bar: the attached folder, the recent ones,
// another folder, and detaching. Shown only while the backend can attach a folder.
import { useRef, useState, useSyncExternalStore } from 'react';
import { icons, Menu, MenuItem, useFrameState } from '../core';
import { agent } from './controller';
import { useAgentLink } from './CodeView';
import { folderLabel } from './run';

export function FolderSelector() {
  const { t } = useFrameState();
  useAgentLink();
  const { workspace: ws } = useSyncExternalStore(agent.subscribe, agent.getState);
  const [open, setOpen] = useState(false);
  const button = useRef<HTMLButtonElement>(null);
  if (!ws?.can_connect) return null;
  const label = ws.connected ? ws.name : t('workspace.choose');
  const recent = open ? agent.recentFolders() : [];
  const pick = (run: () => Promise<void>) => {
    setOpen(false);
    void run();
  };
  return (
    <div className="folder-select">
      <button
        ref={button}
        type="button"
        className="folder-btn"
        title={ws.connected ? ws.path : label}
        aria-haspopup="menu"
        aria-expanded={open}
        onClick={() => setOpen((v) => !v)}
      >
        <icons.IconFolder size={16} />
        <span className="folder-name">{label}</span>
        <span className="caret" aria-hidden="true">
          ▾
        </span>
      </button>
      {open && (
        <div onMouseLeave={() => setOpen(false)}>
          <Menu
            trigger={button}
            label={t('workspace.choose')}
            className="folder-menu"
            onClose={() => setOpen(false)}
          >
            {recent.map((path) => (
              <button
                key={path}
                type="button"
                role="menuitem"
                className={ws.connected && ws.path === path ? 'recent on' : 'recent'}
                title={path}
                onClick={() => pick(() => agent.attach(path))}
              >
                <icons.IconFolder size={16} />
                <span className="recent-text">
                  <span className="recent-name">{folderLabel(path)}</span>
                  <span className="recent-path">{path}</span>
                </span>
              </button>
            ))}
            <MenuItem onSelect={() => pick(() => agent.attach())}>{t('workspace.other')}</MenuItem>
            {ws.connected && (
              <MenuItem danger onSelect={() => pick(() => agent.detach())}>
                {t('workspace.disconnect')}
              </MenuItem>
            )}
          </Menu>
        </div>
      )}
    </div>
  );
}
