// A slow answer grows on screen while it streams: the browser offers compression, and the
// server must still hand over each piece as it is written.
import { apiFetch, expect, test } from './fixtures/backend';

test.use({ locale: 'es-ES' });

let pace: string | undefined;
test.beforeAll(() => {
  pace = process.env.RUVO_OFFLINE_PACE_MS;
  process.env.RUVO_OFFLINE_PACE_MS = '60';
});
test.afterAll(() => {
  if (pace === undefined) delete process.env.RUVO_OFFLINE_PACE_MS;
  else process.env.RUVO_OFFLINE_PACE_MS = pace;
});

test('the first piece of a slow answer shows long before the answer ends', async ({ page }) => {
  await page.goto('http://localhost:8000/');
  const r = await apiFetch<{ access_token: string }>(page, '/auth/register', {
    method: 'POST',
    body: { email: 'ana@example.com', password: 'clave-segura-1', name: 'Ana' },
  });
  expect(r.status).toBe(201);
  await page.evaluate((t) => {
    localStorage.setItem('ruvo_token', t);
    localStorage.setItem('ruvo_onboarded', '1');
  }, r.body.access_token);
  await page.reload();
  const composer = page.getByPlaceholder('Escribe a ruvo…');
  await composer.fill('Hola');
  const sent = Date.now();
  await composer.press('Enter');
  const answer = page.getByTestId('msg-assistant').first();
  await expect(answer).toContainText('Soy', { timeout: 30_000 });
  const firstPiece = Date.now() - sent;
  // Still streaming: the answer's action row only shows at its end.
  await expect(answer.getByTestId('answer-actions')).toHaveCount(0);
  await expect(answer.getByTestId('answer-actions')).toBeVisible({ timeout: 60_000 });
  const whole = Date.now() - sent;
  expect(firstPiece).toBeLessThan(whole / 3);
});
