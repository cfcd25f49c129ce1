/// <reference types="vitest/config" />
import { defineConfig, type Plugin } from 'vite';
import react from '@vitejs/plugin-react';

// The hosted API origin is a build setting shared with the shell; the local edition
// talks to the bundled ruvo-backend.
const hostedApiOrigin = process.env.RUVO_HOSTED_API_ORIGIN ?? 'http://localhost:8000';

// Lists every hashed asset of the build, so the offline worker can fetch the chunks that load
// on first use (the Markdown renderer, grammars, views) before the page ever asks for them.
function assetList(): Plugin {
  return {
    name: 'ruvo-asset-list',
    apply: 'build',
    generateBundle(_options, bundle) {
      const assets = Object.keys(bundle)
        .filter((name) => name.startsWith('assets/'))
        .sort()
        .map((name) => '/' + name);
      this.emitFile({ type: 'asset', fileName: 'precache.json', source: JSON.stringify(assets) });
    },
  };
}

export default defineConfig({
  plugins: [react(), assetList()],
  define: {
    __RUVO_HOSTED_API_ORIGIN__: JSON.stringify(hostedApiOrigin),
  },
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    sourcemap: false,
    // Both web views we run in (WebKitGTK, Chromium) preload modules natively.
    modulePreload: { polyfill: false },
  },
  server: { port: 5173, strictPort: true },
  test: {
    environment: 'jsdom',
    include: ['src/**/*.test.{ts,tsx}'],
    setupFiles: ['src/test-setup.ts'],
    // Views and the send path load on first use; on a busy two-core machine a test that walks
    // through several of them can pass 5 s without anything being wrong.
    testTimeout: 15_000,
  },
});
