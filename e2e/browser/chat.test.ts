// Conversations end to end: Chromium against ruvo-backend answering with its offline model.
import { apiFetch, expect, test, type Page } from './fixtures/backend';

test.use({ locale: 'es-ES' });
test.describe.configure({ timeout: 180_000 });

// A slower offline model, so that Stop and the queue can be exercised while it answers.
let pace: string | undefined;
test.beforeAll(() => {
  pace = process.env.RUVO_OFFLINE_PACE_MS;
  process.env.RUVO_OFFLINE_PACE_MS = '50';
});
test.afterAll(() => {
  if (pace === undefined) delete process.env.RUVO_OFFLINE_PACE_MS;
  else process.env.RUVO_OFFLINE_PACE_MS = pace;
});

const FAILURE =
  'No he podido responder ahora mismo. Si usas ruvo Red, comprueba que haya un nodo sirviendo el modelo e inténtalo de nuevo.';

/** The chat as a user sees it. */
class Chat {
  constructor(readonly page: Page) {}
  composer = () => this.page.getByPlaceholder('Escribe a ruvo…');
  answers = () => this.page.getByTestId('msg-assistant');
  users = () => this.page.getByTestId('msg-user');
  rows = () => this.page.getByTestId('session-row');
  list = () => this.page.getByTestId('chat-list');

  /** Registers an account through the API and opens the app signed in. */
  async signIn(prepare?: (token: string) => Promise<void>) {
    await this.page.goto('http://localhost:8000/');
    const r = await apiFetch<{ access_token: string }>(this.page, '/auth/register', {
      method: 'POST',
      body: { email: 'ana@example.com', password: 'clave-segura-1', name: 'Ana' },
    });
    expect(r.status).toBe(201);
    const token = r.body.access_token;
    if (prepare) await prepare(token);
    await this.page.evaluate((t) => {
      localStorage.setItem('ruvo_token', t);
      localStorage.setItem('ruvo_onboarded', '1');
    }, token);
    await this.page.reload();
    await expect(this.composer()).toBeVisible();
    return token;
  }
  async send(text: string) {
    await this.composer().fill(text);
    await this.composer().press('Enter');
  }
  /** Waits until the answer at `i` is finished (its action row shows). */
  async answered(i: number) {
    await expect(this.answers().nth(i).getByTestId('answer-actions')).toBeVisible({ timeout: 30_000 });
  }
}

test('send, thinking, stop, queue, edit, regenerate and rating', async ({ page }) => {
  const chat = new Chat(page);
  await chat.signIn();
  await expect(page.getByRole('heading', { name: '¿En qué trabajamos?' })).toBeVisible();

  await chat.send('Hola, ¿quién eres?');
  await expect(page.getByTestId('thinking')).toBeVisible();
  await chat.answered(0);
  await expect(chat.answers().nth(0)).toContainText('Soy ruvo sin conexión');
  await expect(chat.answers().nth(0)).toContainText('Hola, ¿quién eres?');
  await expect(chat.answers().nth(0).getByTestId('thinking')).toContainText('Razonó');
  await expect(chat.rows()).toHaveCount(1);
  await expect(page.getByTestId('view-title')).toHaveText('Hola, ¿quién eres?');

  // Stop mid-answer: the text so far stays, followed by " ⏹", and the action row shows.
  await chat.send('Cuéntame algo largo');
  const stop = page.getByRole('button', { name: 'Detener' });
  await expect(stop).toBeVisible();
  await stop.click();
  await chat.answered(1);
  await expect(chat.answers().nth(1)).toContainText('⏹');
  const stopped = await chat.answers().nth(1).innerText();
  expect(stopped).not.toContain('RUVO_LLM_URL');

  // Two messages typed while an answer streams are answered in order, each with its own.
  await chat.send('primero');
  await expect(page.getByRole('button', { name: 'Detener' })).toBeVisible();
  await chat.send('segundo');
  await chat.send('tercero');
  await expect(page.getByTestId('msg-queued')).toHaveCount(2);
  await chat.answered(4);
  await expect(page.getByTestId('msg-queued')).toHaveCount(0);
  await expect(chat.users()).toHaveText([/Hola/, /Cuéntame/, /primero/, /segundo/, /tercero/]);
  await expect(chat.answers().nth(2)).toContainText('primero');
  await expect(chat.answers().nth(3)).toContainText('segundo');
  await expect(chat.answers().nth(4)).toContainText('tercero');

  // Edit the last question: the thread is cut there and answered again.
  await chat.users().nth(4).hover();
  await chat.users().nth(4).getByRole('button', { name: 'Editar' }).click();
  await chat.users().nth(4).locator('textarea').fill('cuarto en su lugar');
  await chat.users().nth(4).getByRole('button', { name: 'Guardar y enviar' }).click();
  await chat.answered(4);
  await expect(chat.answers().nth(4)).toContainText('cuarto en su lugar');
  await expect(chat.users()).toHaveCount(5);

  // Regenerate the last answer.
  await chat.answers().nth(4).getByRole('button', { name: 'Regenerar' }).click();
  await chat.answered(4);
  await expect(chat.answers().nth(4)).toContainText('cuarto en su lugar');
  await expect(chat.answers()).toHaveCount(5);

  // Reopened from the server, the stored thread matches what was shown.
  await page.reload();
  await chat.rows().first().getByRole('button').first().click();
  await expect(chat.users()).toHaveCount(5);
  await expect(chat.users().nth(4)).toContainText('cuarto en su lugar');

  // Rate a stored answer; the rating is kept, and the other button takes it over.
  const like = () => chat.answers().nth(4).getByRole('button', { name: 'Me gusta', exact: true });
  const dislike = () => chat.answers().nth(4).getByRole('button', { name: 'No me gusta' });
  await chat.answers().nth(4).hover();
  await like().click();
  await expect(like()).toHaveAttribute('aria-pressed', 'true');
  await page.reload();
  await chat.rows().first().getByRole('button').first().click();
  await chat.answers().nth(4).hover();
  await expect(like()).toHaveAttribute('aria-pressed', 'true');
  await dislike().click();
  await expect(dislike()).toHaveAttribute('aria-pressed', 'true');
  await expect(like()).toHaveAttribute('aria-pressed', 'false');
});

test('list actions, search field from five conversations, search and Markdown export', async ({ page }) => {
  const chat = new Chat(page);
  await chat.signIn(async (token) => {
    for (let i = 0; i < 4; i++) {
      expect((await apiFetch(page, '/sessions', { method: 'POST', body: {}, token })).status).toBe(201);
    }
  });
  await expect(chat.rows()).toHaveCount(4);
  await expect(page.getByPlaceholder('Buscar chats…')).toHaveCount(0);

  await chat.send('Plan: Q3/Q4 ¿ok? con la palabra zanahoria');
  await chat.answered(0);
  await expect(chat.rows()).toHaveCount(5);
  const search = page.getByPlaceholder('Buscar chats…');
  await expect(search).toBeVisible();

  // Export of the open conversation as Markdown.
  const downloading = page.waitForEvent('download');
  await page.getByRole('button', { name: 'Descargar como Markdown' }).click();
  const download = await downloading;
  expect(download.suggestedFilename()).toBe('Plan Q3Q4 ok con la palabra zanahori.md');

  // Search finds a word from an old message and opens its conversation.
  await search.fill('zanahor');
  const hits = page.getByTestId('search-hits');
  await expect(hits).toContainText('zanahoria');
  await hits.getByRole('button').first().click();
  await expect(chat.users().first()).toContainText('zanahoria');
  await search.fill('');

  // Pin, rename, archive, unarchive, delete.
  const row = chat.rows().filter({ hasText: 'Plan' });
  await row.hover();
  await row.getByRole('button', { name: 'Fijar' }).click();
  await expect(chat.list()).toContainText('Fijado');
  await expect(chat.rows().first()).toContainText('📌');
  await row.hover();
  await row.getByRole('button', { name: 'Renombrar' }).click();
  const dialog = page.getByRole('dialog');
  await dialog.getByRole('textbox').fill('Plan renombrado');
  await dialog.getByRole('button', { name: 'Aceptar' }).click();
  await expect(chat.rows().first()).toContainText('Plan renombrado');
  const renamed = chat.rows().filter({ hasText: 'Plan renombrado' });
  await renamed.hover();
  await renamed.getByRole('button', { name: 'Archivar' }).click();
  await expect(chat.rows()).toHaveCount(4);
  await expect(page.getByRole('heading', { name: '¿En qué trabajamos?' })).toBeVisible();
  await page.getByRole('button', { name: 'Ver archivados' }).click();
  await expect(chat.rows()).toHaveCount(1);
  await chat.rows().first().hover();
  await chat.rows().first().getByRole('button', { name: 'Borrar' }).click();
  await page.getByRole('dialog').getByRole('button', { name: 'Confirmar' }).click();
  await expect(chat.list()).toContainText('No hay chats archivados.');
});

test('a server failure shows the fixed failure text', async ({ page }) => {
  const chat = new Chat(page);
  await chat.signIn();
  await page.route('**/sessions/*/stream', (route) =>
    route.fulfill({ status: 500, body: '', contentType: 'text/plain' }),
  );
  await chat.send('hola');
  await expect(chat.answers().first()).toContainText(FAILURE);
  await expect(chat.answers().first()).toHaveAttribute('data-provider', 'error');
});
