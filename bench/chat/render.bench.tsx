// Rendering cost while an answer grows: a 20,000-character Markdown answer (paragraphs, tight
// and loose lists with continuation paragraphs and reference links, fences with blank lines)
// streamed in 2,000 pieces into the view's growing-answer renderer; the cost of the last 10% of
// pieces over the first 10% shows whether the cost per piece grows with the answer.
import { act } from 'react';
import { createRoot } from 'react-dom/client';
// The renderer itself, not the wrapper that shows plain text until its chunk has loaded.
import { StreamingMarkdown } from '../../web/src/chat/markdown-render';

declare const test: (name: string, fn: () => void) => void;

function answer(): string {
  const parts: string[] = [];
  let n = 0;
  while (parts.join('').length < 20000) {
    n++;
    if (n % 7 === 0) {
      // A loose list with an indented continuation paragraph and a reference link.
      parts.push('1. paso ' + n + '\n\n   sigue el paso con [la guía][g' + n + ']\n\n2. otro paso\n\n[g' + n + ']: https://example.com/g/' + n + '\n\n');
    } else if (n % 11 === 0) {
      // A fence whose code has blank lines.
      parts.push('```py\ndef f' + n + '():\n\n\n    return ' + n + '\n```\n\n');
    } else if (n % 5 === 0) {
      parts.push('```js\nconst x' + n + ' = ' + n + ';\nconsole.log(x' + n + ');\n```\n\n');
    } else if (n % 3 === 0) {
      parts.push('- punto **' + n + '** con `código` y un [enlace](https://example.com/' + n + ')\n- otro punto\n\n');
    } else {
      parts.push('Párrafo ' + n + ' de la respuesta, con algo de *énfasis* y texto normal para llenar la línea.\n\n');
    }
  }
  return parts.join('').slice(0, 20000);
}

test('growing answer', () => {
  (globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;
  const text = answer();
  const pieces = 2000;
  const size = text.length / pieces;
  const host = document.createElement('div');
  document.body.appendChild(host);
  const root = createRoot(host);
  const times: number[] = [];
  for (let i = 1; i <= pieces; i++) {
    const shown = text.slice(0, Math.round(i * size));
    const t0 = performance.now();
    act(() => root.render(<StreamingMarkdown text={shown} />));
    times.push(performance.now() - t0);
  }
  const tenth = pieces / 10;
  const sum = (xs: number[]) => xs.reduce((a, b) => a + b, 0);
  const first = sum(times.slice(0, tenth));
  const last = sum(times.slice(pieces - tenth));
  console.log(
    `first 10% of pieces ${first.toFixed(0)} ms, last 10% ${last.toFixed(0)} ms, ` +
      `ratio last/first ${(last / first).toFixed(2)} (whole answer ${text.length} characters)`,
  );
  act(() => root.unmount());
});
