// Artifacts, documents and media answers end to end: Chromium against ruvo-backend with its
// offline model, its vendored preview libraries and its offline picture and speech. One
// browser for the whole walk; no request may leave the machine.
import type { BrowserContext, FrameLocator, Page } from '@playwright/test';
import { APP_ORIGIN, apiFetch, expect, test } from './fixtures/backend';

test.use({ locale: 'es-ES' });
test.describe.configure({ timeout: 300_000 });

const FENCE = '```';
const HTML_TITLE = 'Saludo de bienvenida para el equipo de ventas';
const REPLY = [
  'Aquí tienes varias piezas.',
  `${FENCE}html\n<!doctype html><html><head><title>${HTML_TITLE}</title></head><body><h1>Hola artefacto</h1></body></html>\n${FENCE}`,
  `${FENCE}chart\n{"title":"Ventas","type":"bar","labels":["Ene","Feb","Mar"],"series":[{"name":"2025","values":[3,5,4]}]}\n${FENCE}`,
  `${FENCE}markdown\n# Informe trimestral\n\n| Mes | Ventas |\n|---|---|\n| Enero | 3 |\n${FENCE}`,
  `${FENCE}jsx\nimport { useState } from 'react';\nexport default function App() {\n  const [n, setN] = useState(0);\n  return <button onClick={() => setN(n + 1)}>Cuenta {n}</button>;\n}\n${FENCE}`,
  `${FENCE}mermaid\ngraph TD\n  A[Inicio] --> B[Fin]\n${FENCE}`,
  `${FENCE}python\nprint("hola")\n${FENCE}`,
].join('\n\n');
const CONVERSATION = 'Demo: artefactos ¿todos?';

/** Every request of the context must stay on this machine; anything else is recorded and refused. */
async function keepLocal(context: BrowserContext, outside: string[]) {
  await context.route('**/*', (route) => {
    const url = new URL(route.request().url());
    if (url.hostname === 'localhost' || url.hostname === '127.0.0.1') {
      return route.continue();
    }
    outside.push(route.request().url());
    return route.abort();
  });
}

async function signIn(page: Page, existing?: string): Promise<string> {
  await page.goto(APP_ORIGIN + '/');
  let token = existing ?? '';
  if (!token) {
    const r = await apiFetch<{ access_token: string }>(page, '/auth/register', {
      method: 'POST',
      body: { email: 'ana@example.com', password: 'clave-segura-1', name: 'Ana' },
    });
    expect(r.status).toBe(201);
    token = r.body.access_token;
  }
  await page.evaluate((t) => {
    localStorage.setItem('ruvo_token', t);
    localStorage.setItem('ruvo_onboarded', '1');
  }, token);
  await page.reload();
  await expect(page.getByPlaceholder('Escribe a ruvo…')).toBeVisible();
  return token;
}

async function importConversation(page: Page, token: string) {
  const file = JSON.stringify([
    {
      name: CONVERSATION,
      chat_messages: [
        { sender: 'human', text: 'Prepárame una página, un gráfico, un informe, un componente y un diagrama.' },
        { sender: 'assistant', text: REPLY },
      ],
    },
  ]);
  const status = await page.evaluate(
    async ({ url, token, file }) => {
      const form = new FormData();
      form.append('file', new Blob([file], { type: 'application/json' }), 'conversations.json');
      const res = await fetch(url, { method: 'POST', headers: { Authorization: 'Bearer ' + token }, body: form });
      return res.status;
    },
    { url: APP_ORIGIN + '/import/chats', token, file },
  );
  expect(status).toBeLessThan(300);
}

const preview = (page: Page): FrameLocator => page.frameLocator('iframe.artifact-frame');
const row = (page: Page, title: string) =>
  page.getByRole('list', { name: 'Artefactos' }).getByRole('button', { name: new RegExp(title) });

async function download(page: Page, click: () => Promise<void>): Promise<string> {
  const [d] = await Promise.all([page.waitForEvent('download'), click()]);
  return d.suggestedFilename();
}

test('artifacts, documents and media answers work offline', async ({ page, context }) => {
  const outside: string[] = [];
  await keepLocal(context, outside);
  await context.grantPermissions(['clipboard-read', 'clipboard-write'], { origin: APP_ORIGIN });
  const token = await signIn(page);
  await importConversation(page, token);
  await page.reload();

  await test.step('every kind of artifact renders from the vendored libraries', async () => {
    await page.getByTestId('session-row').filter({ hasText: 'Demo' }).getByRole('button').first().click();
    const answer = page.getByTestId('msg-assistant').first();
    await answer.getByRole('button', { name: '◇ Ver artefacto' }).click();
    await expect(page.getByRole('heading', { name: 'Artefactos' })).toBeVisible();
    const rows = page.getByRole('list', { name: 'Artefactos' }).getByRole('button');
    await expect(rows).toHaveCount(5);
    await expect(rows.first()).toHaveAttribute('aria-current', 'true');

    await expect(preview(page).locator('h1')).toHaveText('Hola artefacto');

    await row(page, 'Ventas').click();
    await expect(preview(page).locator('#chart svg rect')).not.toHaveCount(0);
    await expect(preview(page).locator('#chart svg')).toContainText('Ventas');

    await row(page, 'Informe trimestral').click();
    await expect(preview(page).locator('main h1')).toHaveText('Informe trimestral');
    await expect(preview(page).locator('main table td').first()).toHaveText('Enero');

    await row(page, 'App React').click();
    const counter = preview(page).getByRole('button', { name: /Cuenta/ });
    // Babel standalone is 3 MB of script to load and compile.
    await expect(counter).toHaveText('Cuenta 0', { timeout: 30_000 });
    await counter.click();
    await counter.click();
    await expect(counter).toHaveText('Cuenta 2');

    await row(page, 'Diagrama').click();
    await expect(preview(page).locator('pre.mermaid svg')).toBeVisible({ timeout: 30_000 });
    await expect(preview(page).locator('pre.mermaid svg')).toContainText('Inicio');
  });

  await test.step('edit, apply, restore, download and open', async () => {
    await row(page, 'Saludo').click();
    await page.getByRole('button', { name: '✎ Editar' }).click();
    await page.getByRole('textbox', { name: HTML_TITLE }).fill('<h1>Versión nueva</h1>');
    await page.getByRole('button', { name: 'Aplicar y renderizar' }).click();
    await expect(preview(page).locator('h1')).toHaveText('Versión nueva');
    await page.getByRole('combobox', { name: 'Versiones' }).selectOption({ label: 'Restaurar v1' });
    await expect(preview(page).locator('h1')).toHaveText('Hola artefacto');
    await expect(page.getByRole('combobox', { name: 'Versiones' }).locator('option')).toHaveText([
      'v3 (actual)',
      'Restaurar v1',
      'Restaurar v2',
    ]);

    const name = await download(page, () => page.getByRole('button', { name: 'Descargar HTML' }).click());
    expect(name).toBe(HTML_TITLE.slice(0, 30) + '.html');

    const [popup] = await Promise.all([
      context.waitForEvent('page'),
      page.getByRole('button', { name: 'Abrir', exact: true }).click(),
    ]);
    await expect(popup.frameLocator('iframe').locator('h1')).toHaveText('Hola artefacto');
    await popup.close();
  });

  await test.step('a published component runs at its link, away from the app origin', async () => {
    await row(page, 'App React').click();
    await page.getByRole('button', { name: '↗ Compartir' }).click();
    await expect(page.getByText('Enlace del artefacto copiado.')).toBeVisible();
    const link = await page.evaluate(() => navigator.clipboard.readText());
    expect(link).toMatch(/^http:\/\/localhost:8000\/a\/[0-9a-f]{32}$/);
    const published = await context.newPage();
    await published.goto(link);
    const counter = published.getByRole('button', { name: /Cuenta/ });
    await expect(counter).toHaveText('Cuenta 0', { timeout: 30_000 });
    await counter.click();
    await expect(counter).toHaveText('Cuenta 1');
    const storage = await published.evaluate(() => {
      try {
        return String(localStorage.length);
      } catch (e) {
        return (e as Error).name;
      }
    });
    expect(storage).toBe('SecurityError');
    await published.close();
  });

  await test.step('Word, Excel and PDF downloads carry the conversation title', async () => {
    await page.getByTestId('session-row').filter({ hasText: 'Demo' }).getByRole('button').first().click();
    const answer = page.getByTestId('msg-assistant').first();
    for (const [label, ext] of [
      ['Descargar como Word', 'docx'],
      ['Descargar como Excel', 'xlsx'],
      ['Descargar como PDF', 'pdf'],
    ]) {
      const name = await download(page, () => answer.getByRole('button', { name: label }).click());
      expect(name).toBe(`Demo artefactos todos.${ext}`);
    }
  });

  await test.step('media answers: picture, kept on reload, question, audio', async () => {
    await page.locator('.new-btn').click();
    const composer = page.getByPlaceholder('Escribe a ruvo…');
    await composer.fill('Hazme un logo para mi tienda');
    await composer.press('Enter');
    await expect(page.getByRole('img', { name: 'imagen generada' })).toBeVisible({ timeout: 30_000 });
    await expect(page.getByTestId('view-title')).toHaveText('Hazme un logo para mi tienda');

    await page.reload();
    await page.getByTestId('session-row').filter({ hasText: 'Hazme un logo' }).getByRole('button').first().click();
    await expect(page.getByRole('img', { name: 'imagen generada' })).toBeVisible();

    const sent: string[] = [];
    page.on('request', (r) => sent.push(new URL(r.url()).pathname));
    await composer.fill('genera un resumen');
    await composer.press('Enter');
    await expect(page.getByTestId('msg-assistant').last()).toContainText('¿Qué quieres que genere');
    expect(sent.filter((p) => p.includes('/media') || p.includes('/stream'))).toEqual([]);

    await composer.fill('Léeme en voz alta: buenos días a todos');
    await composer.press('Enter');
    await expect(page.getByTestId('msg-assistant').last().locator('audio[controls]')).toBeVisible({
      timeout: 30_000,
    });
  });

  await test.step('a streamed answer with a page selects it and the view stays', async () => {
    const composer = page.getByPlaceholder('Escribe a ruvo…');
    await composer.fill(`${FENCE}html\n<!doctype html><title>Página citada</title><h1>Citada</h1>\n${FENCE}`);
    await composer.press('Enter');
    await expect(page.getByTestId('msg-assistant').last().getByTestId('answer-actions')).toBeVisible({
      timeout: 30_000,
    });
    await expect(page.getByTestId('thread')).toBeVisible();
    await page.getByRole('button', { name: 'Artefactos', exact: true }).click();
    await expect(row(page, 'Página citada')).toHaveAttribute('aria-current', 'true');
    await expect(preview(page).locator('h1')).toHaveText('Citada');
  });

  await test.step('another browser shows the stored sentence instead of the picture', async () => {
    const fresh = await context.browser()!.newContext({ locale: 'es-ES' });
    await keepLocal(fresh, outside);
    const other = await fresh.newPage();
    await signIn(other, token);
    await other.getByTestId('session-row').filter({ hasText: 'Hazme un logo' }).getByRole('button').first().click();
    const first = other.getByTestId('msg-assistant').first();
    await expect(first).toContainText('solo se guarda en el navegador');
    await expect(other.getByRole('img', { name: 'imagen generada' })).toHaveCount(0);
    await fresh.close();
  });

  expect(outside).toEqual([]);
});
