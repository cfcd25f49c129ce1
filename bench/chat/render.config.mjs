// Vitest settings for the rendering bench, run from web/ so the front-end's packages resolve.
import path from 'node:path';
const web = path.resolve(import.meta.dirname, '../../web');
const nm = (p) => path.join(web, 'node_modules', p);
export default {
  root: web,
  resolve: {
    alias: {
      'react-dom/client': nm('react-dom/client.js'),
      'react/jsx-dev-runtime': nm('react/jsx-dev-runtime.js'),
      'react/jsx-runtime': nm('react/jsx-runtime.js'),
      react: nm('react/index.js'),
    },
  },
  server: { fs: { allow: [path.resolve(web, '..')] } },
  test: {
    globals: true,
    environment: 'jsdom',
    include: [path.join(import.meta.dirname, 'render.bench.tsx')],
    dir: import.meta.dirname,
    testTimeout: 600000,
  },
};
