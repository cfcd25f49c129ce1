import { useState, type ComponentType } from 'react';
import { api, hasToken, setToken, type User } from './api';
import type { Lookup } from './i18n';
import { walletSignature } from './wallet';
import { IconClose } from './icons';
import { Modal } from './Modal';
import { Part } from './lazy-part';

type Mode = 'login' | 'register' | 'forgot' | 'reset';

export interface AccountDialogProps {
  t: Lookup;
  user: User | null;
  resetToken: string | null;
  onClose(): void;
  onAuthenticated(): Promise<void> | void;
  onSignOut(): void;
  /** The desktop update panel, when the update feature supplies one. */
  Panel?: ComponentType;
}

function errorText(e: unknown, max: number): string {
  return String(e).slice(0, max);
}

function errorMessage(e: unknown, max: number): string {
  const m = e instanceof Error ? e.message : undefined;
  return String(m || e).slice(0, max);
}

/** First six characters, an ellipsis and the last four. */
export function shortAddress(address: string): string {
  return address.slice(0, 6) + '…' + address.slice(-4);
}

export function AccountDialog(props: AccountDialogProps) {
  const { t, user } = props;
  const [mode, setMode] = useState<Mode>(props.resetToken ? 'reset' : 'login');
  const [email, setEmail] = useState('');
  const [password, setPassword] = useState('');
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState('');
  const [info, setInfo] = useState('');
  const [currentPw, setCurrentPw] = useState('');
  const [newPw, setNewPw] = useState('');
  const [pwError, setPwError] = useState('');
  const [pwInfo, setPwInfo] = useState('');
  const [linked, setLinked] = useState<string | null>(null);

  const signedIn = hasToken() && !!user;

  const switchMode = (m: Mode) => {
    setMode(m);
    setError('');
    setInfo('');
  };

  const canSubmit =
    !busy && (mode === 'forgot' ? !!email : mode === 'reset' ? !!password : !!email && !!password);

  const submit = async () => {
    if (!canSubmit) return;
    setError('');
    setInfo('');
    setBusy(true);
    try {
      if (mode === 'register' || mode === 'login') {
        const r =
          mode === 'register'
            ? await api.register(email, password, '')
            : await api.login(email, password);
        setToken(r.access_token);
        await props.onAuthenticated();
      } else if (mode === 'forgot') {
        const r = await api.forgotPassword(email);
        setInfo(r.message);
      } else {
        const r = await api.resetPassword(props.resetToken ?? '', password);
        setInfo(r.message);
        setPassword('');
        setMode('login');
      }
    } catch (e) {
      setError(errorText(e, 160));
    } finally {
      setBusy(false);
    }
  };

  const walletLogin = async () => {
    setError('');
    setInfo('');
    setBusy(true);
    try {
      const proof = await walletSignature();
      const r = await api.web3Login(proof.nonce_token, proof.signature);
      setToken(r.access_token);
      await props.onAuthenticated();
    } catch (e) {
      setError(errorMessage(e, 180));
    } finally {
      setBusy(false);
    }
  };

  const linkWallet = async () => {
    setPwError('');
    setPwInfo('');
    setBusy(true);
    try {
      const proof = await walletSignature();
      const r = await api.web3Vincular(proof.nonce_token, proof.signature);
      setLinked(r.wallet);
      setPwInfo('Wallet vinculada: será tu dirección de cobro de puntos.');
    } catch (e) {
      setPwError(errorMessage(e, 180));
    } finally {
      setBusy(false);
    }
  };

  const pwReady = !busy && !!currentPw && newPw.length >= 8;
  const changePassword = async () => {
    if (!pwReady) return;
    setPwError('');
    setPwInfo('');
    setBusy(true);
    try {
      const r = await api.changePassword(currentPw, newPw);
      setPwInfo(r.message);
      setCurrentPw('');
      setNewPw('');
    } catch (e) {
      setPwError(errorText(e, 160));
    } finally {
      setBusy(false);
    }
  };

  const wallet = linked || user?.wallet || '';
  const submitLabel =
    mode === 'register'
      ? t('account.create')
      : mode === 'forgot'
        ? t('account.sendLink')
        : mode === 'reset'
          ? t('account.savePassword')
          : t('account.login');

  return (
    <Modal
      labelledBy="account-title"
      onCancel={props.onClose}
      outsideCancels
      testId="account-dialog"
    >
      <div className="modal account-dialog">
        <div className="modal-head">
          <h2 id="account-title">{t('account.title')}</h2>
          <button
            type="button"
            className="icon-btn"
            aria-label="Cerrar"
            title="Cerrar"
            onClick={props.onClose}
          >
            <IconClose />
          </button>
        </div>

        {signedIn ? (
          <div className="account-details">
            <div className="kv">
              <span className="kv-k">Email</span>
              <span className="kv-v" data-testid="account-email">
                {user.email}
              </span>
            </div>
            <div className="kv">
              <span className="kv-k">Wallet</span>
              <span className="kv-v" data-testid="account-wallet">
                {wallet ? shortAddress(wallet) : 'sin vincular'}
              </span>
            </div>
            {!wallet && (
              <button type="button" className="btn-ghost" disabled={busy} onClick={linkWallet}>
                {t('account.linkWallet')}
              </button>
            )}
            <details className="pw-section">
              <summary>{t('account.changePassword')}</summary>
              <input
                className="input"
                type="password"
                autoComplete="current-password"
                placeholder={t('account.currentPassword')}
                aria-label={t('account.currentPassword')}
                value={currentPw}
                onChange={(e) => setCurrentPw(e.target.value)}
              />
              <input
                className="input"
                type="password"
                autoComplete="new-password"
                placeholder={t('account.newPassword')}
                aria-label={t('account.newPassword')}
                value={newPw}
                onChange={(e) => setNewPw(e.target.value)}
                onKeyDown={(e) => {
                  if (e.key === 'Enter') changePassword();
                }}
              />
              <button type="button" className="btn" disabled={!pwReady} onClick={changePassword}>
                {t('save')}
              </button>
            </details>
            {pwError && <p className="line-error">{pwError}</p>}
            {pwInfo && <p className="line-ok">{pwInfo}</p>}
            <button type="button" className="btn-ghost danger" onClick={props.onSignOut}>
              {t('account.signOut')}
            </button>
          </div>
        ) : (
          <div className="account-forms">
            {mode === 'reset' ? (
              <h3>{t('account.resetTitle')}</h3>
            ) : (
              <div className="tabs" role="tablist">
                <button
                  type="button"
                  role="tab"
                  aria-selected={mode !== 'register'}
                  className={mode !== 'register' ? 'tab on' : 'tab'}
                  onClick={() => switchMode('login')}
                >
                  {t('account.login')}
                </button>
                <button
                  type="button"
                  role="tab"
                  aria-selected={mode === 'register'}
                  className={mode === 'register' ? 'tab on' : 'tab'}
                  onClick={() => switchMode('register')}
                >
                  {t('account.create')}
                </button>
              </div>
            )}
            {mode === 'forgot' && (
              <p className="muted">Te enviaremos un enlace para restablecerla.</p>
            )}
            {mode !== 'reset' && (
              <input
                className="input"
                type="email"
                autoComplete="email"
                placeholder="email"
                aria-label="Email"
                value={email}
                onChange={(e) => setEmail(e.target.value)}
              />
            )}
            {mode !== 'forgot' && (
              <input
                className="input"
                type="password"
                autoComplete={mode === 'login' ? 'current-password' : 'new-password'}
                placeholder={t('account.newPassword')}
                aria-label={t('account.newPassword')}
                value={password}
                onChange={(e) => setPassword(e.target.value)}
                onKeyDown={(e) => {
                  if (e.key === 'Enter') submit();
                }}
              />
            )}
            <button type="button" className="btn" disabled={!canSubmit} onClick={submit}>
              {submitLabel}
            </button>
            {(mode === 'login' || mode === 'register') && (
              <button type="button" className="btn-ghost" disabled={busy} onClick={walletLogin}>
                {'⬡ ' + t('account.walletLogin')}
              </button>
            )}
            {mode === 'login' && (
              <button type="button" className="link" onClick={() => switchMode('forgot')}>
                {t('account.forgot')}
              </button>
            )}
            {mode === 'forgot' && (
              <button type="button" className="link" onClick={() => switchMode('login')}>
                {t('account.backLogin')}
              </button>
            )}
            {error && (
              <p className="line-error" role="alert">
                {error}
              </p>
            )}
            {info && <p className="line-ok">{info}</p>}
            <p className="muted small">
              En local puedes usar la app sin cuenta. El login es para el servidor.
            </p>
          </div>
        )}
        {props.Panel && (
          <Part>
            <props.Panel />
          </Part>
        )}
      </div>
    </Modal>
  );
}
