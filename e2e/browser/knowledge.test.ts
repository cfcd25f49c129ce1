// Projects, memory, agents and knowledge end to end: Chromium against ruvo-backend with the
// offline model, clicking as a user does. Files are made here, at test time.
import zlib from 'node:zlib';
import { apiFetch, APP_ORIGIN, expect, test, type Page } from './fixtures/backend';

test.use({ locale: 'es-ES' });
test.describe.configure({ timeout: 180_000 });

/** A one-page PDF whose lines are real text (Helvetica, ASCII). */
function makePdf(lines: string[]): Buffer {
  const esc = (s: string) => s.replace(/[\\()]/g, (c) => '\\' + c);
  const stream = `BT /F1 12 Tf 50 780 Td 16 TL ${lines.map((l) => `(${esc(l)}) Tj T*`).join(' ')} ET`;
  const objects = [
    '<< /Type /Catalog /Pages 2 0 R >>',
    '<< /Type /Pages /Kids [3 0 R] /Count 1 >>',
    '<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Resources << /Font << /F1 5 0 R >> >> /Contents 4 0 R >>',
    `<< /Length ${stream.length} >>\nstream\n${stream}\nendstream`,
    '<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>',
  ];
  let out = '%PDF-1.4\n';
  const offsets: number[] = [];
  objects.forEach((o, i) => {
    offsets.push(out.length);
    out += `${i + 1} 0 obj\n${o}\nendobj\n`;
  });
  const xref = out.length;
  out += `xref\n0 ${objects.length + 1}\n0000000000 65535 f \n`;
  out += offsets.map((o) => `${String(o).padStart(10, '0')} 00000 n \n`).join('');
  out += `trailer\n<< /Size ${objects.length + 1} /Root 1 0 R >>\nstartxref\n${xref}\n%%EOF\n`;
  return Buffer.from(out, 'latin1');
}

const CRC_TABLE = Array.from({ length: 256 }, (_, n) => {
  let c = n;
  for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
  return c >>> 0;
});
function crc32(data: Buffer): number {
  let c = 0xffffffff;
  for (let i = 0; i < data.length; i++) c = CRC_TABLE[(c ^ data[i]) & 0xff] ^ (c >>> 8);
  return (c ^ 0xffffffff) >>> 0;
}

/** A ZIP archive with deflated entries. */
function makeZip(entries: { name: string; data: Buffer }[]): Buffer {
  const locals: Buffer[] = [];
  const centrals: Buffer[] = [];
  let offset = 0;
  for (const e of entries) {
    const packed = zlib.deflateRawSync(e.data, { level: 9 });
    const name = Buffer.from(e.name);
    const crc = crc32(e.data);
    const local = Buffer.alloc(30);
    local.writeUInt32LE(0x04034b50, 0);
    local.writeUInt16LE(20, 4);
    local.writeUInt16LE(8, 8);
    local.writeUInt16LE(0x21, 12);
    local.writeUInt32LE(crc, 14);
    local.writeUInt32LE(packed.length, 18);
    local.writeUInt32LE(e.data.length, 22);
    local.writeUInt16LE(name.length, 26);
    const central = Buffer.alloc(46);
    central.writeUInt32LE(0x02014b50, 0);
    central.writeUInt16LE(20, 4);
    central.writeUInt16LE(20, 6);
    central.writeUInt16LE(8, 10);
    central.writeUInt16LE(0x21, 14);
    central.writeUInt32LE(crc, 16);
    central.writeUInt32LE(packed.length, 20);
    central.writeUInt32LE(e.data.length, 24);
    central.writeUInt16LE(name.length, 28);
    central.writeUInt32LE(offset, 42);
    locals.push(local, name, packed);
    centrals.push(central, name);
    offset += local.length + name.length + packed.length;
  }
  const cd = Buffer.concat(centrals);
  const end = Buffer.alloc(22);
  end.writeUInt32LE(0x06054b50, 0);
  end.writeUInt16LE(entries.length, 8);
  end.writeUInt16LE(entries.length, 10);
  end.writeUInt32LE(cd.length, 12);
  end.writeUInt32LE(offset, 16);
  return Buffer.concat([...locals, cd, end]);
}

/** A Word file whose document part inflates past 100 MB from a few hundred kilobytes. */
function bombDocx(): Buffer {
  const head = '<?xml version="1.0"?><w:document xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main"><w:body>';
  const body = Buffer.alloc(101 * 1024 * 1024).fill('<w:p/>');
  return makeZip([
    { name: '[Content_Types].xml', data: Buffer.from('<Types/>') },
    { name: 'word/document.xml', data: Buffer.concat([Buffer.from(head), body, Buffer.from('</w:body></w:document>')]) },
  ]);
}

class App {
  token = '';
  constructor(readonly page: Page) {}
  composer = () => this.page.getByPlaceholder('Escribe a ruvo…');
  answers = () => this.page.getByTestId('msg-assistant');
  title = () => this.page.getByTestId('view-title');
  dialog = () => this.page.getByRole('dialog');

  async signIn() {
    await this.page.goto(APP_ORIGIN + '/');
    const r = await apiFetch<{ access_token: string }>(this.page, '/auth/register', {
      method: 'POST',
      body: { email: 'ana@example.com', password: 'clave-segura-1', name: 'Ana' },
    });
    expect(r.status).toBe(201);
    this.token = r.body.access_token;
    await this.page.evaluate((t) => {
      localStorage.setItem('ruvo_token', t);
      localStorage.setItem('ruvo_onboarded', '1');
    }, this.token);
    await this.page.reload();
    await expect(this.composer()).toBeVisible();
  }
  async go(view: 'Proyectos' | 'Personalizar') {
    await this.page.locator('.rail-nav').getByRole('button', { name: view, exact: true }).click();
  }
  /** A new, empty conversation (in the current project, if any). */
  async newChat() {
    await this.page.locator('.new-btn').click();
    await expect(this.composer()).toBeVisible();
  }
  async ask(text: string) {
    const before = await this.answers().count();
    await this.composer().fill(text);
    await this.composer().press('Enter');
    await expect(this.answers().nth(before).getByTestId('answer-actions')).toBeVisible({ timeout: 30_000 });
    return this.answers().nth(before);
  }
  async prompt(value: string) {
    await this.dialog().getByRole('textbox').fill(value);
    await this.dialog().getByRole('button', { name: 'Aceptar' }).click();
  }
  /** Customize with one section unfolded (sections read their lists when the view opens). */
  async customize(section: string) {
    await this.go('Personalizar');
    await this.page.locator('summary', { hasText: section }).click();
    return this.page.locator('details[open]', { has: this.page.locator('summary', { hasText: section }) });
  }
}

test('projects: create, chat inside, instructions, a file used as a source, delete', async ({ page, context }) => {
  const app = new App(page);
  await app.signIn();

  await app.go('Proyectos');
  await expect(page.getByText('Crea un proyecto para agrupar chats por tema o cliente.')).toBeVisible();
  await page.getByRole('button', { name: '＋ Nuevo proyecto' }).click();
  await app.prompt('Acme');
  // Straight into the project's (empty) chat view.
  await expect(app.composer()).toBeVisible();
  await app.ask('Hola desde el proyecto');
  const listed = await apiFetch<{ id: string; project_id: string | null }[]>(page, '/sessions', { token: app.token });
  const projects = await apiFetch<{ id: string; name: string }[]>(page, '/projects', { token: app.token });
  expect(projects.body.map((p) => p.name)).toEqual(['Acme']);
  expect(listed.body.map((s) => s.project_id)).toEqual([projects.body[0].id]);

  await app.go('Proyectos');
  const card = page.locator('.project-card', { has: page.getByRole('button', { name: 'Acme', exact: true }) });
  await card.getByRole('button', { name: 'Instrucciones' }).click();
  await app.prompt('Responde siempre con una lista.');
  await expect(card).toContainText('Responde siempre con una lista.');

  await card.getByLabel('Archivo: Acme').setInputFiles({
    name: 'notas-acme.txt',
    mimeType: 'text/plain',
    buffer: Buffer.from('El quebrantahuesos del cliente Acme anida en el tejado norte.\n'),
  });
  await expect(card.locator('.project-file-name')).toHaveText(['notas-acme.txt']);

  // Inside the project the rare word brings the file: a chip named after it, whose page
  // shows the fragment.
  await card.getByRole('button', { name: 'Acme', exact: true }).click();
  const used = await app.ask('¿Qué sabes del quebrantahuesos?');
  const chip = used.getByTestId('sources').getByRole('link');
  await expect(chip).toHaveCount(1);
  await expect(chip).toContainText('notas-acme.txt');
  await expect(used).toContainText('Contexto recibido: 1 fragmento de 1 archivo');
  const source = await context.newPage();
  await source.goto((await chip.getAttribute('href')) ?? '');
  await expect(source.getByRole('heading', { name: 'notas-acme.txt' })).toBeVisible();
  await expect(source.getByText('El quebrantahuesos del cliente Acme anida en el tejado norte.')).toBeVisible();
  await source.close();

  // Outside the project the file is not used.
  await app.go('Proyectos');
  await page.getByRole('button', { name: 'Todos los chats' }).click();
  await app.newChat();
  const outside = await app.ask('¿Qué sabes del quebrantahuesos?');
  await expect(outside.getByTestId('sources')).toHaveCount(0);

  // The file is removed without asking; then the project itself, which was current.
  await app.go('Proyectos');
  await card.getByRole('button', { name: 'Acme', exact: true }).click();
  await app.go('Proyectos');
  await card.getByRole('button', { name: 'Quitar' }).click();
  await expect(card.locator('.project-file-name')).toHaveCount(0);
  await card.getByRole('button', { name: 'Borrar' }).click();
  await expect(app.dialog()).toContainText('¿Borrar el proyecto «Acme»? Los chats se conservarán.');
  await app.dialog().getByRole('button', { name: 'Confirmar' }).click();
  await expect(card).toHaveCount(0);
  await expect(page.getByRole('button', { name: 'Todos los chats' })).toHaveAttribute('aria-current', 'true');
  const kept = await apiFetch<{ project_id: string | null }[]>(page, '/sessions', { token: app.token });
  expect(kept.body).toHaveLength(2);
  expect(kept.body.every((s) => s.project_id === null)).toBe(true);
});

test('memory, agents and knowledge in Customize', async ({ page }) => {
  const app = new App(page);
  await app.signIn();

  // Memory: import, forget, and what a message asks to remember.
  let about = await app.customize('Cómo debe tratarte ruvo');
  await expect(about).toContainText('Aún no ha guardado nada.');
  await about.getByRole('button', { name: 'Importar memoria de otra IA' }).click();
  await about.getByRole('textbox').last().fill('- Tengo una tienda online.\n• Vivo en Lugo.\n- ab\n');
  await about.getByRole('button', { name: 'Importar', exact: true }).click();
  const items = about.locator('.memory-content');
  await expect(items).toHaveText(['Tengo una tienda online.', 'Vivo en Lugo.']);
  await about.locator('.memory-item', { hasText: 'Vivo en Lugo.' }).getByRole('button', { name: 'Olvidar' }).click();
  await expect(items).toHaveText(['Tengo una tienda online.']);

  await app.newChat();
  await app.ask('Recuerda que mi gata se llama Nube.');
  await expect(async () => {
    about = await app.customize('Cómo debe tratarte ruvo');
    await expect(about.locator('.memory-content')).toContainText(['Mi gata se llama Nube'], { timeout: 1000 });
  }).toPass({ timeout: 15_000 });

  // Agents: create one, then "Chatear" opens an empty conversation with it.
  const agents = await app.customize('Mis agentes');
  await agents.getByLabel('Nombre').fill('Abogado Vega');
  await agents.getByPlaceholder('Instrucciones del agente').fill('Responde como un abogado prudente.');
  await agents.getByRole('button', { name: 'Crear' }).click();
  await expect(agents).toContainText('Agente creado.');
  await agents.locator('li', { hasText: 'Abogado Vega' }).getByRole('button', { name: 'Chatear' }).click();
  await expect(app.composer()).toBeVisible();
  await expect(app.answers()).toHaveCount(0);
  await expect(page.getByTestId('msg-user')).toHaveCount(0);
  const withAgent = await app.ask('Necesito consejo');
  await expect(withAgent).toContainText('el agente «Abogado Vega»');

  // Knowledge: a PDF adds fragments; a Word bomb is refused with the server's sentence.
  let data = await app.customize('Tus datos y conocimiento');
  await data.getByLabel('Subir documento').setInputFiles({
    name: 'informe.pdf',
    mimeType: 'application/pdf',
    buffer: makePdf(['Informe anual.', 'El ornitorrinco azul vive en el almacen.']),
  });
  await expect(page.getByRole('status').filter({ hasText: 'informe.pdf' })).toHaveText(
    'informe.pdf: 1 fragmentos añadidos.',
    { timeout: 30_000 },
  );
  data = page.locator('details[open]', { has: page.locator('summary', { hasText: 'Tus datos y conocimiento' }) });
  await data.getByLabel('Subir documento').setInputFiles({
    name: 'bomba.docx',
    mimeType: 'application/vnd.openxmlformats-officedocument.wordprocessingml.document',
    buffer: bombDocx(),
  });
  const notice = page.locator('.notice');
  await expect(notice).toContainText('Error: ', { timeout: 60_000 });
  await expect(notice).toContainText('100 MB');
  const docs = await apiFetch<{ name: string }[]>(page, '/knowledge', { token: app.token });
  expect(docs.body.map((d) => d.name)).toEqual(['informe.pdf']);

  // The section lists what went in, and a document can be taken back out.
  await expect(data.locator('.knowledge-item')).toHaveText(['informe.pdf1 fragmentos×']);
  await data.getByRole('button', { name: 'Quitar informe.pdf' }).click();
  await expect(data.getByText('Aún no hay documentos.')).toBeVisible();
  const after = await apiFetch<unknown[]>(page, '/knowledge', { token: app.token });
  expect(after.body).toEqual([]);
});
