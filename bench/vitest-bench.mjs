// Vitest settings shared by the front-end benches: run from web/ so the front-end's packages
// resolve, with one bench file as the only test.
import path from 'node:path';
const web = path.resolve(import.meta.dirname, '../web');
const nm = (p) => path.join(web, 'node_modules', p);

export function benchConfig(benchFile) {
  return {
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
      include: [benchFile],
      dir: path.dirname(benchFile),
      testTimeout: 600000,
    },
  };
}
