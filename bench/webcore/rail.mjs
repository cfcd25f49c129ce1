// Loads the app and a bare page alternately in fresh browser contexts and reports the time
// from navigation start until the rail (or the bare page's one element) has a visible box.
// Then the conversation list: navigation start to the first conversation row on screen with
// 3,000 conversations against 10, and the longest task while the rail is scrolled to its end.
// The account API is answered inside the browser, so only the page's own work is measured.
import fs from 'node:fs';
import http from 'node:http';
import path from 'node:path';
import { createRequire } from 'node:module';

const require = createRequire(process.env.NODE_PATH + '/');
const { chromium } = require('@playwright/test');

const dir = process.argv[2];
const types = { '.html': 'text/html', '.js': 'text/javascript', '.css': 'text/css', '.svg': 'image/svg+xml' };
const server = http.createServer((req, res) => {
  const name = decodeURIComponent(new URL(req.url, 'http://x').pathname);
  const file = path.join(dir, name === '/' ? 'index.html' : path.normalize(name));
  if (!file.startsWith(dir) || !fs.existsSync(file) || fs.statSync(file).isDirectory()) {
    res.writeHead(404).end();
    return;
  }
  res.writeHead(200, { 'Content-Type': types[path.extname(file)] ?? 'application/octet-stream' });
  fs.createReadStream(file).pipe(res);
});
await new Promise((r) => server.listen(0, '127.0.0.1', r));
const origin = `http://127.0.0.1:${server.address().port}`;
const rounds = 15;

const watch = (selector) => {
  window.__shown = new Promise((resolve) => {
    const seen = () => {
      const el = document.querySelector(selector);
      if (el) {
        const r = el.getBoundingClientRect();
        if (r.width > 0 && r.height > 0 && getComputedStyle(el).visibility !== 'hidden') {
          // Wait for the frame that puts it on screen.
          requestAnimationFrame(() => resolve(performance.now()));
          return true;
        }
      }
      return false;
    };
    if (seen()) return;
    const mo = new MutationObserver(() => {
      if (seen()) mo.disconnect();
    });
    mo.observe(document, { childList: true, subtree: true, attributes: true });
  });
};

// The API the app talks to at start, with `conversations` conversations.
async function fakeApi(context, conversations) {
  const sessions = JSON.stringify(
    Array.from({ length: conversations }, (_, i) => ({
      id: 's' + i,
      title: `Conversación número ${i + 1} sobre un tema cualquiera`,
      pinned: i < 3,
    })),
  );
  const bodies = {
    '/auth/me': JSON.stringify({ email: 'ana@example.com', name: 'Ana' }),
    '/models': JSON.stringify({ models: [], default: null }),
    '/projects': '[]',
    '/commands': JSON.stringify({ builtin: [], custom: [] }),
    '/sessions': sessions,
  };
  await context.route('http://localhost:8000/**', (route) =>
    route.fulfill({
      status: 200,
      contentType: 'application/json',
      headers: { 'Access-Control-Allow-Origin': '*', 'Access-Control-Allow-Headers': '*' },
      body: bodies[new URL(route.request().url()).pathname] ?? '{}',
    }),
  );
}

async function open(browser, url, selector, conversations) {
  const context = await browser.newContext({ viewport: { width: 1280, height: 800 } });
  await context.addInitScript((signedIn) => {
    localStorage.setItem('ruvo_onboarded', '1');
    if (signedIn) localStorage.setItem('ruvo_token', 'bench');
  }, conversations !== undefined);
  await context.addInitScript(watch, selector);
  if (conversations !== undefined) await fakeApi(context, conversations);
  const page = await context.newPage();
  await page.goto(url, { waitUntil: 'commit' });
  const t = await page.evaluate(() => window.__shown);
  return { context, page, t };
}

async function measure(browser, url, selector, conversations) {
  const { context, t } = await open(browser, url, selector, conversations);
  await context.close();
  return t;
}

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];

const browser = await chromium.launch({
  executablePath: '/usr/bin/chromium',
  args: ['--no-sandbox', '--disable-gpu', '--no-first-run', '--disable-background-networking'],
});
const app = [];
const bare = [];
// One warm-up of each so that the first figures do not carry the cold start.
await measure(browser, origin + '/', '[data-testid="rail"]');
await measure(browser, origin + '/bare.html', '#rail');
for (let i = 0; i < rounds; i++) {
  app.push(await measure(browser, origin + '/', '[data-testid="rail"]'));
  bare.push(await measure(browser, origin + '/bare.html', '#rail'));
}

const row = '[data-testid="session-row"]';
const few = [];
const many = [];
await measure(browser, origin + '/', row, 10);
await measure(browser, origin + '/', row, 3000);
for (let i = 0; i < rounds; i++) {
  few.push(await measure(browser, origin + '/', row, 10));
  many.push(await measure(browser, origin + '/', row, 3000));
}

// Scroll the rail to its end as a wheel would, a step per frame, and note long tasks.
const { context, page } = await open(browser, origin + '/', row, 3000);
const scroll = await page.evaluate(async () => {
  const longest = [];
  const observer = new PerformanceObserver((list) => {
    for (const e of list.getEntries()) longest.push(e.duration);
  });
  observer.observe({ type: 'longtask' });
  const box = document.querySelector('.rail-list');
  const frame = () => new Promise((r) => requestAnimationFrame(() => r()));
  const start = performance.now();
  while (box.scrollTop + box.clientHeight < box.scrollHeight - 1) {
    box.scrollTop += 120;
    await frame();
  }
  for (let i = 0; i < 5; i++) await frame();
  observer.disconnect();
  const rows = document.querySelectorAll('[data-testid="session-row"]');
  return {
    ms: performance.now() - start,
    longTasks: longest.length,
    longest: Math.max(0, ...longest),
    rowsInPage: rows.length,
    lastRow: rows[rows.length - 1]?.closest('li')?.getAttribute('aria-posinset'),
  };
});
if (process.env.RUVO_BENCH_SHOTS) {
  for (const theme of ['light', 'dark']) {
    await page.emulateMedia({ colorScheme: theme });
    await page.evaluate((t) => {
      document.documentElement.dataset.theme = t;
    }, theme);
    await page.screenshot({ path: path.join(process.env.RUVO_BENCH_SHOTS, `rail-${theme}.png`) });
  }
}
await context.close();
await browser.close();
server.close();

const line = (label, value, limit, unit = '') =>
  console.log(`${label.padEnd(44)} ${value.toFixed(2).padStart(8)}${unit}   budget ≤ ${limit}${unit}   ${value <= limit ? 'within' : 'OVER'}`);
const a = median(app);
const b = median(bare);
console.log(`rail visible  ${a.toFixed(1)} ms`);
console.log(`bare page     ${b.toFixed(1)} ms`);
line('ratio rail / bare page', a / b, 2);
console.log('--- first conversation row visible (median of 15 fresh loads)');
console.log(`3,000 conversations  ${median(many).toFixed(1)} ms`);
console.log(`10 conversations     ${median(few).toFixed(1)} ms`);
line('ratio 3,000 / 10 conversations', median(many) / median(few), 1.5);
console.log('--- scrolling the rail to its end with 3,000 conversations');
console.log(
  `${scroll.ms.toFixed(0)} ms, ${scroll.rowsInPage} rows in the page at the end (last at place ${scroll.lastRow}), ${scroll.longTasks} long tasks`,
);
line('longest task', scroll.longest, 50, ' ms');
