import { describe, expect, it } from 'vitest';
import {
  chartPage,
  componentPage,
  diagramPage,
  documentPage,
  prepareComponentSource,
  svgPage,
} from './pages';

// A separate window per page, with its inline scripts running and nothing fetched: the
// vendored libraries are absent, which is also how the error box gets exercised.
interface Dom {
  window: Window & typeof globalThis;
}
interface JsdomModule {
  JSDOM: new (html: string, opts: object) => Dom;
  VirtualConsole: new () => object;
}
const jsdomName = 'jsdom';
const jsdom = (await import(/* @vite-ignore */ jsdomName)) as JsdomModule;

function load(html: string): Document {
  const dom = new jsdom.JSDOM(html, {
    runScripts: 'dangerously',
    virtualConsole: new jsdom.VirtualConsole(),
  });
  return dom.window.document;
}

const NASTY =
  'a </script><script>parent.hacked = 1</script> <!-- b --> &amp; \u2028 \u2029 "q" \\ ' +
  '</SCRIPT >';

describe('page builders', () => {
  it.each([
    { name: 'document', html: documentPage('t', NASTY), where: '#doc' },
    { name: 'diagram', html: diagramPage('t', NASTY), where: '#diagram' },
  ])('the $name page shows reply text exactly, whatever it holds', ({ html, where }) => {
    const doc = load(html);
    expect(doc.querySelector(where)!.textContent).toBe(NASTY);
    expect((doc.defaultView as unknown as { hacked?: number }).hacked).toBeUndefined();
  });

  it('the chart page draws text from JSON holding a closing script tag', () => {
    const doc = load(chartPage('t', JSON.stringify({ title: NASTY, labels: [], series: [] })));
    expect(doc.querySelector('#chart svg text')!.textContent).toBe(NASTY);
  });

  it('loads libraries only from the local backend', () => {
    const pages = [
      documentPage('t', 'x'),
      componentPage('t', 'function App() {}', 'es'),
      diagramPage('t', 'graph TD; A-->B'),
    ];
    const urls = pages.flatMap((p) => [...p.matchAll(/(?:src=|from )"([^"]+)"/g)].map((m) => m[1]));
    expect(urls.length).toBeGreaterThan(0);
    for (const url of urls) {
      expect(url).toMatch(/^http:\/\/localhost:8000\/vendor\/(@[a-z]+\/)?[a-z-]+@\d+\.\d+\.\d+\//);
    }
  });

  it('escapes the title and centres an svg', () => {
    const doc = load(svgPage('<b>x</b>', '<svg viewBox="0 0 1 1"><rect/></svg>'));
    expect(doc.title).toBe('<b>x</b>');
    expect(doc.body.firstElementChild!.tagName.toLowerCase()).toBe('svg');
    expect(doc.querySelector('style')!.textContent).toContain('justify-content:center');
  });

  it('shows a page error in the box, in the language of extraction, as text', () => {
    const doc = load(
      componentPage('App React', 'function App() { return <p>"</script>"</p>; }', 'en'),
    );
    // Babel never loaded, so running the component failed like any other page error.
    const box = doc.querySelector('#root > div')!;
    expect(box.querySelector('b')!.textContent).toBe('Component error');
    expect(box.textContent).toMatch(/Babel/);

    const win = doc.defaultView!;
    win.dispatchEvent(new win.ErrorEvent('error', { message: '<img src=x onerror=1> & more' }));
    const again = doc.querySelector('#root > div')!;
    expect(again.querySelector('img')).toBeNull();
    expect(again.textContent).toBe('Component error<img src=x onerror=1> & more');
  });
});

describe('prepareComponentSource', () => {
  it.each([
    ['export default function App() {}', 'function App() {}'],
    ['export  default\nfunction App(props) {}', 'function App(props) {}'],
    ['function App() {}\nexport default App;', 'function App() {}\n'],
    ['function App() {}\n  export default App\n', 'function App() {}\n\n'],
    [
      'import React, { useState } from \'react\';\nimport {\n  a,\n  b\n} from "lib"\nconst x = 1;',
      '\n\nconst x = 1;',
    ],
    // Only the default export of App is dropped; other exports stay for the compiler to flag.
    ['export default function Main() {}', 'export default function Main() {}'],
    ['export default Apple;', 'export default Apple;'],
    ['const s = "import x from \'y\'";', 'const s = "import x from \'y\'";'],
  ])('%j', (source, want) => {
    expect(prepareComponentSource(source)).toBe(want);
  });
});
