// A 200 KB reply holding 40 fenced blocks of every kind between ordinary paragraphs, extracted
// and rendered alternately; medians of repeated rounds after a warm-up.
import { act } from 'react';
import { createRoot } from 'react-dom/client';
import { Markdown } from '../../web/src/chat/markdown-render';
import { extractArtifacts } from '../../web/src/org/artifacts/extract';

declare const test: (name: string, fn: () => void) => void;

function reply(): string {
  const chart = JSON.stringify({
    title: 'Ventas',
    labels: ['ene', 'feb', 'mar', 'abr'],
    series: [{ name: 'a', values: [1, 2, 3, 4] }],
  });
  const blocks = [
    '```html\n<!doctype html><html><head><title>Página</title></head><body><h1>Hola</h1>' +
      '<p>texto</p></body></html>\n```',
    '```chart\n' + chart + '\n```',
    '```markdown\n# Informe\n\n| a | b |\n|---|---|\n| 1 | 2 |\n```',
    "```jsx\nimport React from 'react';\nexport default function App() { return <p>hola</p>; }\n```",
    '```mermaid\ngraph TD; A-->B; B-->C\n```',
    '```svg\n<svg viewBox="0 0 10 10"><circle r="4" cx="5" cy="5"/></svg>\n```',
    '```python\nfor i in range(10):\n    print(i)\n```',
    '```js\nconst x = [1, 2, 3].map((n) => n * 2);\nconsole.log(x);\n```',
  ];
  const paragraph =
    'Párrafo de la respuesta con **énfasis**, `código en línea`, una lista y un ' +
    '[enlace](https://example.com) para que el texto se parezca a una respuesta real.\n\n' +
    '- primer punto con algo de detalle\n- segundo punto\n\n';
  const perGap = Math.ceil((200_000 - blocks.join('').length * 5) / 40 / paragraph.length);
  const parts: string[] = [];
  for (let i = 0; i < 40; i++) {
    parts.push(paragraph.repeat(perGap), blocks[i % blocks.length], '\n\n');
  }
  return parts.join('');
}

const median = (xs: number[]) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];

test('extraction against rendering', () => {
  const text = reply();
  (globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;
  const host = document.createElement('div');
  document.body.appendChild(host);
  // A fresh root each time, as when a conversation opens: nothing is reused between rounds.
  const render = () => {
    const root = createRoot(host);
    act(() =>
      root.render(
        <Markdown text={text} />,
      ),
    );
    act(() => root.unmount());
  };
  const extract = () => extractArtifacts(text, 'es');
  const found = extract().length;
  render();
  const ex: number[] = [];
  const re: number[] = [];
  for (let round = 0; round < 5; round++) {
    let t0 = performance.now();
    for (let i = 0; i < 5; i++) extract();
    ex.push((performance.now() - t0) / 5);
    t0 = performance.now();
    render();
    re.push(performance.now() - t0);
  }
  const e = median(ex);
  const r = median(re);
  console.log(
    `reply ${text.length} characters, ${found} artifacts: extract ${e.toFixed(2)} ms, ` +
      `render ${r.toFixed(1)} ms, ratio extract/render ${(e / r).toFixed(5)} (target at most 0.05)`,
  );
});
