// The user menu's entries: fetched with the first press on the user button.
import type { RefObject } from 'react';
import { useFrameActions, useFrameState } from './frame-context';
import { IconLogout, IconMoon, IconShield, IconSliders, IconSun, IconUser } from './icons';
import { Menu } from './Menu';
import { MenuItem } from './MenuItem';

export function UserMenuList({
  trigger,
  label,
  close,
}: {
  trigger: RefObject<HTMLButtonElement | null>;
  label: string;
  close(): void;
}) {
  const { t, user, theme } = useFrameState();
  const a = useFrameActions();
  // An entry that closes the menu before it acts.
  const pick = (action: () => void) => () => {
    close();
    action();
  };
  return (
    <Menu trigger={trigger} label={label} className="user-menu" onClose={close}>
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
  );
}
