import { describe, expect, it } from 'vitest';
import { extractArtifacts, hasArtifacts } from './extract';

const fence = (tag: string, body: string) => '```' + tag + '\n' + body + '\n```';

describe('extractArtifacts', () => {
  it.each([
    {
      name: 'html, another language and a chart give two artifacts, html first',
      text: [
        'Aquí tienes:',
        fence('html', '<!doctype html><html><head><title> Mi web </title></head></html>'),
        fence('python', 'print("hola")'),
        fence('chart', '{"title":"Ventas","labels":["a"],"series":[]}'),
      ].join('\n'),
      want: [
        ['Mi web', 'html'],
        ['Ventas', 'chart'],
      ],
    },
    {
      name: 'a block tagged html whose body starts with <svg is a picture',
      text: fence('html', '  <SVG viewBox="0 0 1 1"><title>Sol</title></SVG>'),
      want: [['Sol', 'svg']],
    },
    {
      name: 'a level-two heading does not title a document',
      text: fence('markdown', '## x\n\ntexto'),
      want: [['Documento', 'doc']],
    },
    {
      name: 'the first level-one heading line titles a document',
      text: fence('MD', 'intro\n#sin espacio\n#   Informe anual  \n# Otro'),
      want: [['Informe anual', 'doc']],
    },
    {
      name: 'unreadable chart JSON still lists the chart',
      text: fence('chart', '{title: nope'),
      want: [['Gráfico', 'chart']],
    },
    {
      name: 'fixed titles for components and diagrams; untagged pages are sniffed',
      text: [
        fence('TSX', 'export default function App() { return <p/>; }'),
        fence('mermaid', 'graph TD; A-->B'),
        fence('', '<html><body><h1>Hola &amp; adiós</h1></body></html>'),
      ].join('\n'),
      want: [
        ['App React', 'react'],
        ['Diagrama', 'mermaid'],
        ['Hola & adiós', 'html'],
      ],
    },
    {
      name: 'an svg without a title element gets the fixed title',
      text: fence('svg', '<circle r="1"/>'),
      want: [['Gráfico SVG', 'svg']],
    },
    {
      name: 'a heading holding markup does not title the page',
      text: fence('html', '<h1><b>Negrita</b></h1><h1>Segundo</h1>'),
      want: [['Página HTML', 'html']],
    },
    {
      name: 'a tag with other characters is not a fence tag',
      text: fence('c++', '<html></html>'),
      want: [],
    },
  ])('$name', ({ text, want }) => {
    const got = extractArtifacts(text, 'es').map((a) => [a.title, a.lang]);
    expect(got).toEqual(want);
    expect(hasArtifacts(text)).toBe(want.length > 0);
  });

  it('keeps an html body as it is and wraps the other kinds in whole pages', () => {
    const html = '<html><body>x</body></html>';
    const [page, svg] = extractArtifacts(
      fence('html', html) + '\n' + fence('svg', '<svg></svg>'),
      'es',
    );
    expect(page.code).toBe(html + '\n');
    expect(svg.code).toMatch(/^<!doctype html>/);
    expect(svg.code).toContain('<svg></svg>');
  });

  it('finds nothing in plain text or unclosed fences', () => {
    expect(extractArtifacts('hola\n```html\n<html>', 'es')).toEqual([]);
    expect(hasArtifacts('```python\nx = 1\n```')).toBe(false);
  });

  it('writes the component error label in the language current at extraction', () => {
    const text = fence('jsx', 'function App() { return null; }');
    expect(extractArtifacts(text, 'en')[0].code).toContain('Component error');
    expect(extractArtifacts(text, 'es')[0].code).toContain('Error en el componente');
  });
});
