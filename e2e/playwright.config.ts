import { defineConfig } from '@playwright/test';

// Browser end-to-end tests run Debian's Chromium; Playwright never downloads a browser.
export default defineConfig({
  testDir: './browser',
  testMatch: '**/*.test.ts',
  timeout: 60_000,
  workers: 1,
  reporter: [['list']],
  outputDir: '../build/e2e-artifacts/playwright',
  use: {
    launchOptions: {
      executablePath: '/usr/bin/chromium',
      args: [
        '--no-sandbox',
        '--disable-gpu',
        '--disable-quic',
        '--no-first-run',
        '--disable-background-networking',
        '--disable-component-update',
        '--disable-sync',
      ],
    },
  },
});
