/// <reference types="vitest/config" />
import { defineConfig } from 'vite';
import react from '@vitejs/plugin-react';

// The hosted API origin is a build setting shared with the shell; the local edition
// talks to the bundled ruvo-backend.
const hostedApiOrigin = process.env.RUVO_HOSTED_API_ORIGIN ?? 'http://localhost:8000';

export default defineConfig({
  plugins: [react()],
  define: {
    __RUVO_HOSTED_API_ORIGIN__: JSON.stringify(hostedApiOrigin),
  },
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    sourcemap: false,
  },
  server: { port: 5173, strictPort: true },
  test: {
    environment: 'jsdom',
    include: ['src/**/*.test.{ts,tsx}'],
    setupFiles: ['src/test-setup.ts'],
  },
});
