// The user button at the foot of the rail and its menu.
import { useRef, useState } from 'react';
import { useFrameActions, useFrameState } from './frame-context';
import { IconLogout, IconMoon, IconShield, IconSliders, IconSun, IconUser } from './icons';
import { Menu, MenuItem } from './Menu';
import './menu.css';

export function UserMenu() {
  const { t, user, theme } = useFrameState();
  const a = useFrameActions();
  const [open, setOpen] = useState(false);
  const button = useRef<HTMLButtonElement>(null);
  const initial = (user?.name || user?.email || 'ruvo').charAt(0).toUpperCase();
  const label = user?.name || user?.email || 'Invitado';
  // An entry that closes the menu before it acts.
  const pick = (action: () => void) => () => {
    setOpen(false);
    action();
  };
  return (
    <>
      {open && (
        <Menu trigger={button} label={label} className="user-menu" onClose={() => setOpen(false)}>
          <MenuItem icon={<IconSliders size={16} />} onSelect={pick(() => a.goTo('customize'))}>
            {t('account.customize')}
          </MenuItem>
          {user?.is_admin === true && (
            <MenuItem icon={<IconShield size={16} />} onSelect={pick(() => a.goTo('admin'))}>
              Panel de control
            </MenuItem>
          )}
          <MenuItem
            icon={<IconUser size={16} />}
            onSelect={pick(() => {
              a.openAccount();
              void a.refreshUser();
            })}
          >
            {t('account.plan')}
          </MenuItem>
          <MenuItem
            icon={theme === 'light' ? <IconMoon size={16} /> : <IconSun size={16} />}
            onSelect={a.toggleTheme}
          >
            {theme === 'light' ? 'Modo oscuro' : 'Modo claro'}
          </MenuItem>
          {user ? (
            <MenuItem icon={<IconLogout size={16} />} danger onSelect={pick(a.signOut)}>
              {t('account.signOut')}
            </MenuItem>
          ) : (
            <MenuItem icon={<IconUser size={16} />} onSelect={pick(a.openAccount)}>
              {t('account.signIn')}
            </MenuItem>
          )}
        </Menu>
      )}
      <button
        ref={button}
        type="button"
        className="user-btn"
        aria-haspopup="menu"
        aria-expanded={open}
        onClick={() => setOpen((o) => !o)}
        data-testid="user-button"
      >
        <span className="avatar" aria-hidden="true">
          {initial}
        </span>
        <span className="user-lines">
          <span className="user-name">{label}</span>
          {!user && <span className="user-sub">{t('account.noSession')}</span>}
        </span>
      </button>
    </>
  );
}
