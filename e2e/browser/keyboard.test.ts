// The app with a keyboard and a screen reader in mind: a run that never touches the mouse, and
// an accessibility scan of the main screens in both themes.
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import AxeBuilder from '@axe-core/playwright';
import { expect, test, type Locator, type Page } from './fixtures/backend';

const shots = path.resolve(
  path.dirname(fileURLToPath(import.meta.url)),
  '../../build/e2e-artifacts/screenshots',
);

test.use({ locale: 'es-ES' });
test.describe.configure({ timeout: 180_000 });

/** Presses Tab until `target` has focus, as a keyboard user would; fails if it never does. */
async function tabTo(page: Page, target: Locator, max = 60) {
  for (let i = 0; i < max; i++) {
    const focused = await target
      .evaluate((el) => el === document.activeElement, undefined, {
        timeout: 1000,
      })
      .catch(() => false);
    if (focused) return;
    await page.keyboard.press('Tab');
  }
  await expect(target).toBeFocused();
}

/** Presses ArrowDown until `target` has focus. */
async function arrowTo(page: Page, target: Locator, max = 10) {
  for (let i = 0; i < max; i++) {
    const focused = await target
      .evaluate((el) => el === document.activeElement, undefined, {
        timeout: 1000,
      })
      .catch(() => false);
    if (focused) return;
    await page.keyboard.press('ArrowDown');
  }
  await expect(target).toBeFocused();
}

const focusedIn = (loc: Locator) => loc.evaluate((el) => el.contains(document.activeElement));

test('a keyboard-only run: sign in, new chat, send, user menu, row actions, account dialog', async ({
  page,
}) => {
  await page.addInitScript(() => localStorage.setItem('ruvo_onboarded', '1'));
  await page.goto('http://localhost:8000/');

  // The account dialog opens by itself over the gate and takes focus.
  const account = page.getByRole('dialog', { name: 'Cuenta' });
  await expect(account).toBeVisible();
  await expect.poll(() => focusedIn(account)).toBe(true);
  await tabTo(page, account.getByRole('tab', { name: 'Crear cuenta' }));
  await page.keyboard.press('Enter');
  await tabTo(page, account.getByLabel('Email'));
  await page.keyboard.type('teclado@ruvo.test');
  await tabTo(page, account.getByPlaceholder('nueva contraseña (mín. 8)'));
  await page.keyboard.type('clave-segura-1');
  await page.keyboard.press('Enter');
  await expect(page.getByTestId('signin-gate')).toBeHidden();
  await expect(account.getByTestId('account-email')).toHaveText('teclado@ruvo.test');
  await page.keyboard.press('Escape');
  await expect(account).toBeHidden();

  // Ctrl+K, then type and send from the composer.
  await page.keyboard.press('Control+k');
  await expect(page.getByTestId('view-title')).toHaveText('Nueva conversación');
  const composer = page.getByRole('textbox', { name: 'Escribe a ruvo…' });
  await tabTo(page, composer);
  await page.keyboard.type('Hola desde el teclado');
  await page.keyboard.press('Enter');
  const answer = page.getByTestId('msg-assistant');
  await expect(answer.getByTestId('answer-actions')).toBeVisible({
    timeout: 30_000,
  });
  await expect(page.getByRole('log')).toHaveAttribute('aria-busy', 'false');

  // The user menu: focus goes in, arrows move, Escape closes and gives focus back.
  const userButton = page.getByTestId('user-button');
  await tabTo(page, userButton);
  await page.keyboard.press('Enter');
  const menu = page.getByRole('menu');
  const items = menu.getByRole('menuitem');
  await expect(items.first()).toBeFocused();
  await page.keyboard.press('ArrowDown');
  await expect(items.nth(1)).toBeFocused();
  await page.keyboard.press('ArrowUp');
  await page.keyboard.press('ArrowUp');
  await expect(items.last()).toBeFocused();
  await page.keyboard.press('Escape');
  await expect(menu).toBeHidden();
  await expect(userButton).toBeFocused();

  // A conversation's row actions show to the keyboard (they are hidden until the row has
  // focus), and the rename prompt comes and goes.
  const row = page.getByTestId('session-row').first();
  const renameButton = row.locator('button[aria-label="Renombrar"]');
  await tabTo(page, renameButton);
  await expect(renameButton).toBeVisible();
  await page.keyboard.press('Enter');
  const rename = page.getByRole('dialog', { name: 'Nuevo nombre del chat' });
  await expect(rename.getByRole('textbox')).toBeFocused();
  await page.keyboard.press('Escape');
  await expect(rename).toBeHidden();
  await expect(renameButton).toBeFocused();

  // The account dialog from the menu: focus in, Escape out, focus back on the user button.
  await tabTo(page, userButton);
  await page.keyboard.press('Enter');
  await arrowTo(page, menu.getByRole('menuitem', { name: 'Cuenta y plan' }));
  await page.keyboard.press('Enter');
  await expect(account).toBeVisible();
  await expect.poll(() => focusedIn(account)).toBe(true);
  // Focus stays inside while tabbing.
  for (let i = 0; i < 12; i++) {
    await page.keyboard.press('Tab');
    expect(await focusedIn(account)).toBe(true);
  }
  await page.keyboard.press('Escape');
  await expect(account).toBeHidden();
  await expect(userButton).toBeFocused();
});

/** Serious and critical findings of an accessibility scan, as readable lines. */
async function scan(page: Page): Promise<string[]> {
  const result = await new AxeBuilder({ page }).analyze();
  return result.violations
    .filter((v) => v.impact === 'serious' || v.impact === 'critical')
    .map((v) => `${v.id} (${v.impact}): ${v.nodes.map((n) => n.target.join(' ')).join(', ')}`);
}

for (const theme of ['light', 'dark'] as const) {
  test(`no serious accessibility findings in the ${theme} theme`, async ({ page }) => {
    fs.mkdirSync(shots, { recursive: true });
    await page.addInitScript((choice) => {
      localStorage.setItem('ruvo_onboarded', '1');
      localStorage.setItem('ruvo_theme', choice);
    }, theme);
    await page.goto('http://localhost:8000/');
    const account = page.getByRole('dialog', { name: 'Cuenta' });
    await expect(account).toBeVisible();
    expect(await scan(page), 'account dialog over the gate').toEqual([]);
    await page.screenshot({ path: path.join(shots, `account-${theme}.png`) });

    await account.getByRole('tab', { name: 'Crear cuenta' }).click();
    await account.getByLabel('Email').fill(`axe-${theme}@ruvo.test`);
    await account.getByPlaceholder('nueva contraseña (mín. 8)').fill('clave-segura-1');
    await account.getByRole('button', { name: 'Crear cuenta', exact: true }).click();
    await expect(account.getByTestId('account-email')).toBeVisible();
    expect(await scan(page), 'account dialog signed in').toEqual([]);
    await page.keyboard.press('Escape');
    await expect(account).toBeHidden();
    expect(await scan(page), 'frame').toEqual([]);

    await page
      .getByRole('textbox', { name: 'Escribe a ruvo…' })
      .fill('Dame una lista y un bloque de código');
    await page.keyboard.press('Enter');
    await expect(page.getByTestId('answer-actions')).toBeVisible({
      timeout: 30_000,
    });
    expect(await scan(page), 'chat with an answer').toEqual([]);
    await page.screenshot({ path: path.join(shots, `chat-${theme}.png`) });

    await page.getByRole('button', { name: 'Personalizar' }).click();
    await expect(page.getByTestId('view-title')).toHaveText('Personalizar');
    expect(await scan(page), 'settings').toEqual([]);
    await page.screenshot({ path: path.join(shots, `settings-${theme}.png`) });
  });
}
