// Self-contained HTML pages for the preview frame. The reply's text never lands raw inside a
// <script>: it travels as a JSON string literal that cannot close the element, and the page's
// own script puts it where it belongs. Libraries come from the local backend, which serves the
// vendored copies, so previews work without internet.

import { localOrigin, lookup, type Lang } from '../../core';
import { drawChart } from './chart';

const VENDOR = `${localOrigin}/vendor`;

/** The files the pages load, at the versions they were written against. */
export const VENDOR_FILES = {
  marked: `${VENDOR}/marked@12.0.2/marked.min.js`,
  react: `${VENDOR}/react@18.3.1/umd/react.production.min.js`,
  reactDom: `${VENDOR}/react-dom@18.3.1/umd/react-dom.production.min.js`,
  babel: `${VENDOR}/@babel/standalone@7.24.7/babel.min.js`,
  mermaid: `${VENDOR}/mermaid@11.4.1/dist/mermaid.esm.min.mjs`,
} as const;

/**
 * A JSON string literal safe inside an inline script: "<", ">" and "&" can no longer form a
 * closing tag or comment, and U+2028/U+2029 (line terminators in older script grammars) are
 * escaped too.
 */
export function scriptString(text: string): string {
  return JSON.stringify(text)
    .replace(/</g, '\\u003c')
    .replace(/>/g, '\\u003e')
    .replace(/&/g, '\\u0026')
    .replace(/\u2028/g, '\\u2028')
    .replace(/\u2029/g, '\\u2029');
}

/** Text made safe for element content and double-quoted attribute values. */
export function escapeHtml(text: string): string {
  return text
    .replace(/&/g, '&amp;')
    .replace(/</g, '&lt;')
    .replace(/>/g, '&gt;')
    .replace(/"/g, '&quot;');
}

/**
 * Fetched in CORS mode: the local backend allows any origin on these files, and a library
 * loaded that way reports the component's real error instead of a muted "Script error.".
 */
function library(src: string): string {
  return `<script src="${src}" crossorigin="anonymous"></script>`;
}

function page(title: string, style: string, body: string): string {
  return (
    '<!doctype html>\n<html><head><meta charset="utf-8">' +
    '<meta name="viewport" content="width=device-width, initial-scale=1">' +
    `<title>${escapeHtml(title)}</title><style>${style}</style></head>` +
    `<body>${body}</body></html>`
  );
}

const CENTRED = 'margin:0;display:flex;align-items:center;justify-content:center;min-height:100vh;';

export function chartPage(title: string, json: string): string {
  const style =
    `body{${CENTRED}background:#fff;font-family:"Segoe UI",system-ui,sans-serif}` +
    '#chart{width:min(92vw,760px)}#chart svg{display:block;width:100%;height:auto}';
  const script = `(${drawChart.toString()})(document.getElementById("chart"), ${scriptString(json)});`;
  return page(title, style, `<div id="chart"></div><script>${script}</script>`);
}

export function documentPage(title: string, markdown: string): string {
  const style =
    'body{margin:0;background:#fff;color:#1b1c1e;font-family:Georgia,serif;line-height:1.7}' +
    'main{max-width:720px;margin:0 auto;padding:48px 28px}' +
    'h1,h2,h3,h4,h5,h6{font-family:system-ui,"Segoe UI",sans-serif;line-height:1.3}' +
    'table{border-collapse:collapse}th,td{border:1px solid #ddd;padding:7px 12px}' +
    'th{background:#f5f5f5}' +
    'code{background:#f4f4f5;padding:2px 5px;border-radius:4px;font-size:0.9em}' +
    'pre{padding:14px;overflow:auto;background:#f4f4f5;border-radius:6px}' +
    'pre code{padding:0;background:none}' +
    'blockquote{border-left:3px solid #9957fe;padding:4px 18px;margin-left:0;color:#555}' +
    'img{max-width:100%}';
  const script =
    `var md = ${scriptString(markdown)};` +
    'var main = document.getElementById("doc");' +
    'try { main.innerHTML = marked.parse(md); }' +
    ' catch (e) { main.textContent = md; }';
  return page(
    title,
    style,
    `<main id="doc"></main>${library(VENDOR_FILES.marked)}<script>${script}</script>`,
  );
}

/**
 * Turns a component module into a plain script body: the page has no module loader, so the
 * default export becomes an ordinary `App` and imports go (React's hooks are provided).
 */
export function prepareComponentSource(source: string): string {
  return source
    .replace(/export\s+default\s+(?=function\s+App\b)/g, '')
    .replace(/^[ \t]*export\s+default\s+App[ \t]*;?[ \t]*$/gm, '')
    .replace(/^[ \t]*import\b[^;]*?\bfrom\s*(['"])[^'"\n]*\1[ \t]*;?/gm, '');
}

export function componentPage(title: string, source: string, lang: Lang): string {
  const style = 'body{margin:0;font-family:system-ui,"Segoe UI",sans-serif}';
  const errorLabel = lookup(lang)('artifacts.componentError');
  const program =
    'const { useState, useEffect, useRef, useMemo, useCallback, useReducer } = React;\n' +
    prepareComponentSource(source) +
    '\n;if (typeof App === "undefined") {' +
    ' var none = document.createElement("div");' +
    ' none.style.cssText = "padding:20px;font-family:sans-serif";' +
    ' none.textContent = "Define un componente App";' +
    ' document.getElementById("root").replaceChildren(none);' +
    '} else {' +
    ' ReactDOM.createRoot(document.getElementById("root")).render(React.createElement(App));' +
    '}';
  // Installed before anything else loads, so a missing library or a compile error shows too.
  // The message goes in as text, which is what escaping "<" by hand would approximate.
  const guard =
    `var label = ${scriptString(errorLabel)};` +
    'function fail(message) {' +
    ' var root = document.getElementById("root");' +
    ' var box = document.createElement("div");' +
    ' box.style.cssText = "font-family:monospace;padding:18px;color:#b42318;' +
    'background:#fdecea;border-radius:10px;margin:14px;font-size:13px;line-height:1.5;' +
    'white-space:pre-wrap";' +
    ' var b = document.createElement("b"); b.textContent = label;' +
    ' box.append(b, document.createElement("br"), document.createTextNode(String(message)));' +
    ' root.replaceChildren(box);' +
    '}' +
    'window.addEventListener("error", function (e) {' +
    ' fail(e.error && e.error.message ? e.error.message : e.message); });' +
    'window.addEventListener("unhandledrejection", function (e) {' +
    ' fail(e.reason && e.reason.message ? e.reason.message : e.reason); });';
  const run =
    `var program = ${scriptString(program)};` +
    'try {' +
    ' var compiled = Babel.transform(program, { presets: ["react"] }).code;' +
    ' new Function(compiled)();' +
    '} catch (e) { fail(e && e.message ? e.message : e); }';
  return page(
    title,
    style,
    '<div id="root"></div>' +
      `<script>${guard}</script>` +
      library(VENDOR_FILES.react) +
      library(VENDOR_FILES.reactDom) +
      library(VENDOR_FILES.babel) +
      `<script>${run}</script>`,
  );
}

export function diagramPage(title: string, source: string): string {
  const style = `body{${CENTRED}padding:20px;box-sizing:border-box;background:#fff}`;
  return page(
    title,
    style,
    '<pre class="mermaid" id="diagram"></pre>' +
      `<script>document.getElementById("diagram").textContent = ${scriptString(source)};</script>` +
      `<script type="module">import mermaid from "${VENDOR_FILES.mermaid}";` +
      'mermaid.initialize({ startOnLoad: true });</script>',
  );
}

/** The picture is the point of the page, so it goes in as markup; the frame is sandboxed. */
export function svgPage(title: string, svg: string): string {
  return page(title, `body{${CENTRED}background:#fff}`, svg);
}
