// Vitest settings for the extraction bench, run from web/ so the front-end's packages resolve.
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
      'react-markdown': nm('react-markdown/index.js'),
      'remark-gfm': nm('remark-gfm/index.js'),
      'rehype-highlight': nm('rehype-highlight/index.js'),
    },
  },
  server: { fs: { allow: [path.resolve(web, '..')] } },
  test: {
    globals: true,
    environment: 'jsdom',
    include: [path.join(import.meta.dirname, 'extract.bench.tsx')],
    dir: import.meta.dirname,
    testTimeout: 600000,
  },
};
