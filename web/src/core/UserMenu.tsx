// The user button at the foot of the rail; its menu comes with the first press.
import { useRef, useState } from 'react';
import { useFrameState } from './frame-context';
import './menu.css';
import { lazyPart, Part } from './lazy-part';

const UserMenuList = lazyPart(() =>
  import('./UserMenuList').then((m) => ({ default: m.UserMenuList })),
);

export function UserMenu() {
  const { t, user } = useFrameState();
  const [open, setOpen] = useState(false);
  const button = useRef<HTMLButtonElement>(null);
  const initial = (user?.name || user?.email || 'ruvo').charAt(0).toUpperCase();
  const label = user?.name || user?.email || 'Invitado';
  return (
    <>
      {open && (
        <Part>
          <UserMenuList trigger={button} label={label} close={() => setOpen(false)} />
        </Part>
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
