// Loads the app and a bare page alternately in fresh browser contexts and reports the time
// from navigation start until the rail (or the bare page's one element) has a visible box.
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

async function measure(browser, url, selector) {
  const context = await browser.newContext({ viewport: { width: 1280, height: 800 } });
  await context.addInitScript(() => {
    localStorage.setItem('ruvo_onboarded', '1');
  });
  await context.addInitScript(watch, selector);
  const page = await context.newPage();
  await page.goto(url, { waitUntil: 'commit' });
  const t = await page.evaluate(() => window.__shown);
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
await browser.close();
server.close();

const a = median(app);
const b = median(bare);
console.log(`rail visible  ${a.toFixed(1)} ms`);
console.log(`bare page     ${b.toFixed(1)} ms`);
console.log(`ratio         ${(a / b).toFixed(2)} (rail / bare page)`);
