import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { keccak_256 } from '@noble/hashes/sha3.js';
import * as secp from '@noble/secp256k1';
import { expect, test, type Page } from './fixtures/backend';

const shots = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../../build/e2e-artifacts/screenshots');

/** The frame as a user sees it. */
class App {
  constructor(readonly page: Page) {}
  rail = () => this.page.getByTestId('rail');
  title = () => this.page.getByTestId('view-title');
  gate = () => this.page.getByTestId('signin-gate');
  account = () => this.page.getByRole('dialog', { name: /^(Cuenta|Account)$/ });
  onboarding = () => this.page.locator('.onboarding');

  async open(query = '') {
    await this.page.goto('http://localhost:8000/' + query);
    await expect(this.rail()).toBeVisible();
  }
  /** A first visit with the onboarding already finished. */
  async openOnboarded(query = '') {
    await this.page.addInitScript(() => localStorage.setItem('ruvo_onboarded', '1'));
    await this.open(query);
  }
  async register(email: string, password = 'clave-segura-1') {
    const d = this.account();
    await d.getByRole('tab', { name: /Crear cuenta|Create account/ }).click();
    await d.getByPlaceholder('email').fill(email);
    await d.getByPlaceholder(/nueva contraseña|new password/).fill(password);
    await d.getByRole('button', { name: /^(Crear cuenta|Create account)$/ }).click();
    await expect(this.gate()).toBeHidden();
  }
  theme = () => this.page.evaluate(() => document.documentElement.getAttribute('data-theme'));
}

// Spanish unless a test says otherwise; most quoted texts are Spanish in both languages anyway.
test.use({ locale: 'es-ES' });
// Each test starts a backend and a browser and loads the app once or twice; on a busy
// two-core machine that alone has taken 45 s, so allow more than the default minute.
test.describe.configure({ timeout: 180_000 });

test.describe('first visit', () => {
  test.use({ locale: 'en-US' });

  test('an English browser gets English texts and the onboarding, which never returns once skipped', async ({ page }) => {
    const app = new App(page);
    await app.open();
    await expect(app.onboarding()).toBeVisible();
    await expect(app.onboarding().getByRole('heading', { name: 'Bienvenido a ruvo' })).toBeVisible();
    await expect(app.rail().getByRole('button', { name: 'New', exact: true })).toBeAttached();
    await expect(app.rail().getByRole('button', { name: 'Projects' })).toBeAttached();
    await expect(app.title()).toHaveText('New conversation');
    await app.onboarding().getByRole('button', { name: 'Skip' }).click();
    await expect(app.onboarding()).toBeHidden();
    // The gate and the account dialog came up by themselves.
    await expect(app.gate()).toBeVisible();
    await expect(app.account()).toBeVisible();
    await page.reload();
    await expect(app.rail()).toBeVisible();
    await expect(app.account()).toBeVisible();
    await expect(app.onboarding()).toHaveCount(0);
  });
});

test('register shows the details; the first account sees the dashboard; sign-out brings the gate back', async ({ page }) => {
  const app = new App(page);
  await app.openOnboarded();
  await expect(app.gate()).toBeVisible();
  await app.register('primera@ruvo.test');
  await expect(app.account().getByTestId('account-email')).toHaveText('primera@ruvo.test');
  expect(await page.evaluate(() => localStorage.getItem('ruvo_token'))).toBeTruthy();
  await app.account().getByRole('button', { name: 'Cerrar', exact: true }).click();

  await page.getByTestId('user-button').click();
  await expect(page.getByRole('menuitem', { name: 'Panel de control' })).toBeVisible();
  await page.getByRole('menuitem', { name: 'Panel de control' }).click();
  await expect(app.title()).toHaveText('Panel de control');

  await page.getByTestId('user-button').click();
  await page.getByRole('menuitem', { name: 'Cerrar sesión' }).click();
  await expect(app.gate()).toBeVisible();
  expect(await page.evaluate(() => localStorage.getItem('ruvo_token'))).toBeNull();
  await expect(page.getByTestId('user-button')).toContainText('Invitado');
});

test('a reset link opens the reset mode and the address loses its query', async ({ page }) => {
  const app = new App(page);
  await app.openOnboarded('?reset=token-de-prueba');
  await expect(app.account().getByRole('heading', { name: 'Elige tu nueva contraseña' })).toBeVisible();
  expect(page.url()).toBe('http://localhost:8000/');
  // The server refuses an unknown token; its reply shows as the error line.
  await app.account().getByPlaceholder('nueva contraseña (mín. 8)').fill('otra-clave-9');
  await app.account().getByRole('button', { name: 'Guardar contraseña' }).click();
  await expect(app.account().getByRole('alert')).toContainText('Error: ');
});

test('the "system" theme follows the colour-scheme preference live; the quick toggle goes to light', async ({ page }) => {
  const app = new App(page);
  await page.emulateMedia({ colorScheme: 'light' });
  await app.openOnboarded();
  await app.register('tema@ruvo.test');
  await app.account().getByRole('button', { name: 'Cerrar', exact: true }).click();
  await page.getByRole('button', { name: 'Personalizar' }).click();
  await page.getByRole('button', { name: 'Sistema' }).click();
  expect(await app.theme()).toBe('light');
  await page.emulateMedia({ colorScheme: 'dark' });
  await expect.poll(() => app.theme()).toBe('dark');
  await page.emulateMedia({ colorScheme: 'light' });
  await expect.poll(() => app.theme()).toBe('light');
  await page.emulateMedia({ colorScheme: 'dark' });
  await expect.poll(() => app.theme()).toBe('dark');
  await page.getByTestId('user-button').click();
  await page.getByRole('menuitem', { name: 'Modo claro' }).click();
  expect(await app.theme()).toBe('light');
  expect(await page.evaluate(() => localStorage.getItem('ruvo_theme'))).toBe('light');
});

test('the language switch re-renders rail, top bar and view at once; Ctrl+K starts a new chat', async ({ page }) => {
  const app = new App(page);
  await app.openOnboarded();
  await app.register('idioma@ruvo.test');
  await app.account().getByRole('button', { name: 'Cerrar', exact: true }).click();
  await page.getByRole('button', { name: 'Personalizar' }).click();
  await expect(app.title()).toHaveText('Personalizar');
  await page.getByRole('button', { name: 'English', exact: true }).click();
  await expect(app.title()).toHaveText('Customize');
  await expect(app.rail().getByRole('button', { name: 'Projects' })).toBeVisible();
  await expect(page.getByRole('heading', { name: 'Interface language' })).toBeVisible();
  expect(await page.evaluate(() => localStorage.getItem('ruvo_lang'))).toBe('en');

  await page.keyboard.press('Control+k');
  await expect(app.title()).toHaveText('New conversation');
  await expect(page.locator('.hint-row')).toContainText('Enter send');
});

function hex(b: Uint8Array): string {
  return Array.from(b, (x) => x.toString(16).padStart(2, '0')).join('');
}

test('wallet sign-in through an injected provider that signs with a real key', async ({ page }) => {
  const key = secp.utils.randomSecretKey();
  const pub = secp.getPublicKey(key, false).slice(1);
  const digits = hex(keccak_256(pub).slice(-20));
  // Mixed case on purpose: the front-end must lowercase it.
  const reported = '0x' + digits.toUpperCase();
  const signed: string[] = [];
  await page.exposeFunction('__testSign', async (message: string, address: string) => {
    signed.push(address);
    const bytes = new TextEncoder().encode(message);
    const prefix = new TextEncoder().encode(`\x19Ethereum Signed Message:\n${bytes.length}`);
    const digest = keccak_256(new Uint8Array([...prefix, ...bytes]));
    const sig = await secp.signAsync(digest, key, { prehash: false, format: 'recovered' });
    return '0x' + hex(sig.slice(1)) + (27 + sig[0]).toString(16);
  });
  await page.addInitScript((addr) => {
    const w = window as unknown as Record<string, unknown>;
    w.ethereum = {
      request: async ({ method, params }: { method: string; params?: string[] }) => {
        if (method === 'eth_requestAccounts') return [addr];
        if (method === 'personal_sign') {
          return (w.__testSign as (m: string, a: string) => Promise<string>)(params![0], params![1]);
        }
        throw new Error('unsupported ' + method);
      },
    };
  }, reported);

  const app = new App(page);
  await app.openOnboarded();
  await app.account().getByRole('button', { name: '⬡ Entrar con wallet (MetaMask)' }).click();
  await expect(app.gate()).toBeHidden();
  expect(signed).toEqual(['0x' + digits]);
  await expect(app.account().getByTestId('account-wallet')).toHaveText(
    ('0x' + digits).slice(0, 6) + '…' + digits.slice(-4),
  );
});

test('without a wallet the button explains what to install and nothing is sent', async ({ page }) => {
  const app = new App(page);
  await app.openOnboarded();
  const sent: string[] = [];
  page.on('request', (r) => sent.push(new URL(r.url()).pathname));
  await app.account().getByRole('button', { name: '⬡ Entrar con wallet (MetaMask)' }).click();
  await expect(app.account().getByRole('alert')).toContainText('MetaMask');
  expect(sent.filter((p) => p.startsWith('/auth/web3'))).toEqual([]);
});

test('screenshots of the frame in both themes and at 700 px', async ({ page }) => {
  fs.mkdirSync(shots, { recursive: true });
  const app = new App(page);
  await page.setViewportSize({ width: 1280, height: 800 });
  await app.openOnboarded();
  await app.register('capturas@ruvo.test');
  await app.account().getByRole('button', { name: 'Cerrar', exact: true }).click();
  await page.screenshot({ path: path.join(shots, 'frame-light.png') });
  await page.getByTestId('user-button').click();
  await page.getByRole('menuitem', { name: 'Modo oscuro' }).click();
  await page.keyboard.press('Escape');
  await page.getByTestId('view-title').click();
  expect(await app.theme()).toBe('dark');
  await page.screenshot({ path: path.join(shots, 'frame-dark.png') });

  await page.setViewportSize({ width: 700, height: 800 });
  await expect(page.getByRole('button', { name: 'Menú' })).toBeVisible();
  await expect(app.rail()).not.toBeInViewport();
  await page.screenshot({ path: path.join(shots, 'frame-700.png') });
  await page.getByRole('button', { name: 'Menú' }).click();
  await expect(app.rail()).toBeInViewport();
  await page.screenshot({ path: path.join(shots, 'frame-700-drawer.png') });
  await page.keyboard.press('Escape');
  await expect(app.rail()).not.toBeInViewport();
  await page.getByRole('button', { name: 'Menú' }).click();
  // Choosing a view closes the drawer.
  await app.rail().getByRole('button', { name: 'Proyectos' }).click();
  await expect(app.rail()).not.toBeInViewport();
});
