// Loads the app, a bare page and a page with React alone, interleaved, in fresh browser
// contexts, and reports the time from navigation start until the rail (or the other pages' one
// element) has a visible box. The machine is shared and noisy, so each round's pages are loaded
// back to back (in a rotating order) and the figure is the median of the per-round ratios, with
// their spread. Then the conversation list: navigation start to the first conversation row on
// screen with 3,000 conversations against 10, and the longest task while the rail is scrolled to
// its end. The account API is answered inside the browser, so only the page's own work is
// measured.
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
const rounds = Number(process.env.RUVO_BENCH_ROUNDS ?? 21);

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

// The API the app talks to at start, with `conversations` conversations; without any, the
// visitor is signed out (and the sign-in gate comes up once the account check has answered).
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
  const signedIn = conversations > 0;
  await context.route('http://localhost:8000/**', (route) => {
    const name = new URL(route.request().url()).pathname;
    const refused = !signedIn && name === '/auth/me';
    return route.fulfill({
      status: refused ? 401 : 200,
      contentType: 'application/json',
      headers: { 'Access-Control-Allow-Origin': '*', 'Access-Control-Allow-Headers': '*' },
      body: refused ? 'Token inválido' : (bodies[name] ?? '{}'),
    });
  });
}

// `locale` is the browser's language: Spanish is the page's own, English loads its table first.
async function open(browser, url, selector, conversations = 0, locale = 'es-ES') {
  const context = await browser.newContext({ viewport: { width: 1280, height: 800 }, locale });
  await context.addInitScript((signedIn) => {
    localStorage.setItem('ruvo_onboarded', '1');
    if (signedIn) localStorage.setItem('ruvo_token', 'bench');
  }, conversations > 0);
  await context.addInitScript(watch, selector);
  await fakeApi(context, conversations);
  const page = await context.newPage();
  await page.goto(url, { waitUntil: 'commit' });
  const t = await page.evaluate(() => window.__shown);
  return { context, page, t };
}

async function measure(browser, url, selector, conversations, locale) {
  const { context, t } = await open(browser, url, selector, conversations, locale);
  await context.close();
  return t;
}

const sorted = (xs) => [...xs].sort((a, b) => a - b);
const median = (xs) => sorted(xs)[Math.floor(xs.length / 2)];
const spread = (xs) => {
  const s = sorted(xs);
  const q = (p) => s[Math.min(s.length - 1, Math.floor(p * s.length))];
  return `middle half ${q(0.25).toFixed(2)}–${q(0.75).toFixed(2)}, all ${s[0].toFixed(2)}–${s[s.length - 1].toFixed(2)}`;
};

const browser = await chromium.launch({
  executablePath: '/usr/bin/chromium',
  args: ['--no-sandbox', '--disable-gpu', '--no-first-run', '--disable-background-networking'],
});
// The app's first screen as plain elements with React props, for the page that has React draw
// the same DOM with the same stylesheet (react/same.html).
{
  const { context, page } = await open(browser, origin + '/', '[data-testid="rail"]');
  const tree = await page.evaluate(() => {
    const camel = (s) => s.replace(/-([a-z])/g, (_, c) => c.toUpperCase());
    const props = (el) => {
      const out = {};
      for (const { name, value } of el.attributes) {
        if (name === 'class') out.className = value;
        else if (name === 'for') out.htmlFor = value;
        else if (name === 'style') {
          out.style = {};
          for (const decl of value.split(';')) {
            const [k, v] = decl.split(':').map((x) => x?.trim());
            if (k && v) out.style[camel(k)] = v;
          }
        } else if (name.startsWith('aria-') || name.startsWith('data-')) out[name] = value;
        else out[camel(name)] = value === '' ? true : value;
      }
      return out;
    };
    const walk = (el) => [
      el.tagName.toLowerCase(),
      props(el),
      [...el.childNodes]
        .filter((n) => n.nodeType === 1 || (n.nodeType === 3 && n.textContent))
        .map((n) => (n.nodeType === 3 ? n.textContent : walk(n))),
    ];
    return walk(document.getElementById('root').firstElementChild);
  });
  await context.close();
  const css = fs.readFileSync(path.join(dir, 'index.html'), 'utf8').match(/<link rel="stylesheet"[^>]*>/)?.[0] ?? '';
  const plain = fs.readFileSync(path.join(dir, 'react', 'index.html'), 'utf8');
  const json = JSON.stringify(tree).replace(/</g, '\\u003c');
  fs.writeFileSync(
    path.join(dir, 'react', 'same.html'),
    plain
      .replace('</head>', `${css}</head>`)
      .replace('<body>', `<body><script type="application/json" id="tree">${json}</script>`),
  );
}
const pages = {
  app: () => measure(browser, origin + '/', '[data-testid="rail"]'),
  english: () => measure(browser, origin + '/', '[data-testid="rail"]', 0, 'en-US'),
  same: () => measure(browser, origin + '/react/same.html', '[data-testid="rail"]'),
  react: () => measure(browser, origin + '/react/index.html', '#rail'),
  bare: () => measure(browser, origin + '/bare.html', '#rail'),
};
const names = Object.keys(pages);
const times = Object.fromEntries(names.map((n) => [n, []]));
// One warm-up of each so that the first figures do not carry the cold start.
for (const n of names) await pages[n]();
for (let i = 0; i < rounds; i++) {
  for (let k = 0; k < names.length; k++) {
    const n = names[(i + k) % names.length];
    times[n].push(await pages[n]());
  }
}
const ratios = (a, b) => times[a].map((t, i) => t / times[b][i]);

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
const show = (label, value, note = '') =>
  console.log(`${label.padEnd(44)} ${value.toFixed(2).padStart(8)}   ${note}`);
console.log(`rail visible (Spanish)   ${median(times.app).toFixed(1)} ms`);
console.log(`rail visible (English)   ${median(times.english).toFixed(1)} ms   (its table is fetched before the first paint)`);
console.log(`React, same DOM           ${median(times.same).toFixed(1)} ms   (React draws the app's first screen as plain elements, same stylesheet)`);
console.log(`React alone              ${median(times.react).toFixed(1)} ms   (a page that renders one element with React)`);
console.log(`bare page                ${median(times.bare).toFixed(1)} ms`);
console.log(`(median of ${rounds} interleaved rounds; ratios are per round, then the median)`);
const railBare = ratios('app', 'bare');
const reactBare = ratios('react', 'bare');
const railSame = ratios('app', 'same');
line('ratio rail / bare page', median(railBare), 2);
console.log(`${''.padEnd(44)} ${spread(railBare)}`);
show('ratio React alone / bare page', median(reactBare), `React's own floor; ${spread(reactBare)}`);
show('ratio React same DOM / bare page', median(ratios('same', 'bare')), spread(ratios('same', 'bare')));
line('ratio rail / React same DOM', median(railSame), 1.25);
console.log(`${''.padEnd(44)} ${spread(railSame)}`);
show('ratio rail English / Spanish', median(ratios('english', 'app')), spread(ratios('english', 'app')));
console.log(`--- first conversation row visible (median of ${rounds} fresh loads)`);
console.log(`3,000 conversations  ${median(many).toFixed(1)} ms`);
console.log(`10 conversations     ${median(few).toFixed(1)} ms`);
const rows = many.map((t, i) => t / few[i]);
line('ratio 3,000 / 10 conversations', median(rows), 1.5);
console.log(`${''.padEnd(44)} ${spread(rows)}`);
console.log('--- scrolling the rail to its end with 3,000 conversations');
console.log(
  `${scroll.ms.toFixed(0)} ms, ${scroll.rowsInPage} rows in the page at the end (last at place ${scroll.lastRow}), ${scroll.longTasks} long tasks`,
);
line('longest task', scroll.longest, 50, ' ms');
