// The Code view end to end: Chromium against ruvo-backend running its built-in offline agent
// on a real temporary folder.
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { apiFetch, expect, test, type Page } from './fixtures/backend';

test.use({ locale: 'es-ES' });
test.describe.configure({ timeout: 180_000 });

/** Processes whose whole command line is `argv` (read from /proc, nothing is signalled). */
function running(argv: string[]): number[] {
  const want = argv.join('\0');
  const found: number[] = [];
  for (const name of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(name)) continue;
    try {
      const cmd = fs.readFileSync(`/proc/${name}/cmdline`, 'utf8').replace(/\0$/, '');
      if (cmd === want) found.push(Number(name));
    } catch {
      // gone meanwhile
    }
  }
  return found;
}

/** The Code view as a user sees it. */
class Code {
  constructor(readonly page: Page) {}
  composer = () => this.page.getByPlaceholder('Da una tarea al agente…');
  thread = () => this.page.getByTestId('agent-thread');
  toolRows = () => this.thread().getByTestId('tool-row');
  changes = () => this.page.getByTestId('changes');
  sendButton = () => this.page.getByRole('button', { name: 'Enviar' });

  async signIn() {
    await this.page.goto('http://localhost:8000/');
    const r = await apiFetch<{ access_token: string }>(this.page, '/auth/register', {
      method: 'POST',
      body: { email: 'ana@example.com', password: 'clave-segura-1', name: 'Ana' },
    });
    expect(r.status).toBe(201);
    await this.page.evaluate((t) => {
      localStorage.setItem('ruvo_token', t);
      localStorage.setItem('ruvo_onboarded', '1');
    }, r.body.access_token);
    await this.page.reload();
    await this.page.getByRole('link', { name: /Code/ }).click();
    await expect(this.composer()).toBeVisible();
  }

  /** Sends a task and waits until its run has ended. */
  async run(text: string) {
    await this.send(text);
    await expect(this.page.getByRole('button', { name: 'Detener' })).toBeHidden({
      timeout: 60_000,
    });
  }

  /** Sends a task and waits until its run has started (its own line is in the transcript). */
  async send(text: string) {
    const users = this.thread().getByTestId('agent-user');
    const before = await users.count();
    await this.composer().fill(text);
    await this.composer().press('Enter');
    await expect(users).toHaveCount(before + 1);
  }

  async revert(file: string) {
    await this.changes()
      .getByRole('button', { name: 'Deshacer este cambio: ' + file })
      .click();
    await this.page.getByRole('button', { name: 'Confirmar' }).click();
  }
}

test('attach a folder, create and edit, review and revert, approve once, stop, reload', async ({
  page,
}) => {
  const folder = fs.mkdtempSync(path.join(os.tmpdir(), 'ruvo-agent-e2e-'));
  try {
    fs.writeFileSync(path.join(folder, 'app.txt'), 'saludo = adiós\n', { mode: 0o640 });
    const code = new Code(page);
    await code.signIn();

    // Attach by the prompt (a plain browser has no native chooser).
    await page.getByRole('button', { name: 'Conectar carpeta' }).click();
    const field = page.getByRole('textbox', { name: 'Ruta de la carpeta del proyecto' });
    await field.fill('  ' + folder + '  ');
    await field.press('Enter');
    const name = path.basename(folder);
    await expect(page.getByRole('button', { name: new RegExp(name) }).first()).toBeVisible();
    await expect(page.getByTestId('entries').getByText('app.txt')).toBeVisible();

    // Create, then edit another file: a plan, tool rows, both changes listed.
    await code.run('crea `notas.md` con `hola`');
    await expect(code.thread().getByTestId('plan')).toBeVisible();
    await expect(code.toolRows().filter({ hasText: 'write_file' })).toContainText('hecho');
    expect(fs.readFileSync(path.join(folder, 'notas.md'), 'utf8')).toBe('hola');
    await code.run('edita `app.txt`: `adiós` -> `hola`');
    await expect(code.toolRows().filter({ hasText: 'edit_file' })).toContainText('hecho');
    expect(fs.readFileSync(path.join(folder, 'app.txt'), 'utf8')).toBe('saludo = hola\n');
    await expect(code.changes().getByText('Cambios del agente')).toBeVisible();
    await expect(code.changes().getByText('notas.md')).toBeVisible();
    await expect(code.changes().getByText('app.txt')).toBeVisible();

    // The created file's diff, then its revert: the file is gone.
    await code.changes().getByRole('button', { name: 'Ver diff: notas.md' }).click();
    const diff = page.getByTestId('diff');
    await expect(diff.locator('.d-add', { hasText: '+hola' })).toBeVisible();
    await diff.getByRole('button', { name: 'Cerrar' }).click();
    await expect(diff).toBeHidden();
    await code.revert('notas.md');
    await expect(code.changes().getByText('Revertido: notas.md (deleted).')).toBeVisible();
    expect(fs.existsSync(path.join(folder, 'notas.md'))).toBe(false);

    // Reverting the edit restores the text and mode; with no change left the block hides.
    await code.revert('app.txt');
    await expect(code.changes()).toBeHidden();
    expect(fs.readFileSync(path.join(folder, 'app.txt'), 'utf8')).toBe('saludo = adiós\n');
    expect(fs.statSync(path.join(folder, 'app.txt')).mode & 0o777).toBe(0o640);

    // A blocked command, approved once, then retried by the agent.
    await code.run('ejecuta `touch marca`');
    const blocked = code.toolRows().filter({ hasText: 'bloqueado' }).last();
    await expect(blocked).toBeVisible();
    await blocked.getByRole('button', { name: '✓ Permitir una vez' }).click();
    await expect(
      blocked.getByText('Aprobado — pide al agente que reintente el comando.'),
    ).toBeVisible();
    await code.run('reintenta');
    expect(fs.existsSync(path.join(folder, 'marca'))).toBe(true);

    // Stop in the middle of a long command: the stopped line, and the command is gone.
    const sleeper = ['sleep', '47'];
    await code.run('ejecuta `sleep 47`');
    await code.toolRows().last().getByRole('button', { name: '✓ Permitir una vez' }).click();
    await expect(code.toolRows().last().getByText(/Aprobado/)).toBeVisible();
    await code.send('reintenta');
    await expect(code.toolRows().last()).toContainText('ejecutando…');
    await expect.poll(() => running(sleeper).length, { timeout: 20_000 }).toBeGreaterThan(0);
    await page.getByRole('button', { name: 'Detener' }).click();
    await expect(code.thread().getByText('⏹ Detenido por ti. Dime cómo seguimos.')).toBeVisible();
    await expect.poll(() => running(sleeper).length, { timeout: 20_000 }).toBe(0);
    await expect(code.sendButton()).toBeVisible();

    // A reload keeps the transcript.
    const before = await code.thread().locator('.msg, [data-testid="tool-row"]').count();
    await page.reload();
    await page.getByRole('link', { name: /Code/ }).click();
    await expect(code.thread().getByText('⏹ Detenido por ti. Dime cómo seguimos.')).toBeVisible();
    await expect(code.thread().locator('.msg, [data-testid="tool-row"]')).toHaveCount(before);
  } finally {
    fs.rmSync(folder, { recursive: true, force: true });
  }
});
