import { describe, expect, it } from 'vitest';
import { chartPage } from './pages';

// Every case runs the chart page's own inline script in a fresh document, so what is checked
// is the serialised source the preview runs, not just the module.
function render(desc: unknown): HTMLElement {
  const json = typeof desc === 'string' ? desc : JSON.stringify(desc);
  const doc = new DOMParser().parseFromString(chartPage('t', json), 'text/html');
  const script = doc.querySelector('script');
  new Function('document', script!.textContent!)(doc);
  return doc.getElementById('chart')!;
}

const attrs = (els: Iterable<Element>, ...names: string[]) =>
  [...els].map((e) => names.map((n) => Number(e.getAttribute(n))));

describe('chart page', () => {
  it('draws the frame: view box, title, grid lines and their labels', () => {
    const c = render({ title: 'Ventas', labels: ['a'], series: [{ name: 's', values: [10] }] });
    const svg = c.querySelector('svg')!;
    expect(svg.getAttribute('viewBox')).toBe('0 0 720 380');
    const title = svg.querySelector('text')!;
    expect([title.textContent, title.getAttribute('x'), title.getAttribute('y')]).toEqual([
      'Ventas',
      '360',
      '24',
    ]);
    const lines = svg.querySelectorAll('line');
    expect(attrs(lines, 'x1', 'y1', 'x2')).toEqual([
      [52, 316, 704],
      [52, 248, 704],
      [52, 180, 704],
      [52, 112, 704],
      [52, 44, 704],
    ]);
    const gridLabels = [...lines].map((l) => l.nextElementSibling!);
    expect(gridLabels.map((t) => t.textContent)).toEqual(['0', '3', '5', '8', '10']);
    expect(attrs(gridLabels, 'x', 'y')[4]).toEqual([44, 48]);
  });

  it.each([
    {
      name: 'two labels, two series: bars capped at 38 wide',
      labels: ['a', 'b'],
      series: [
        { name: 'x', values: [2, 8] },
        { name: 'y', values: [4, 0] },
      ],
      // slot 326, centres 215 and 541, bw 38, max 8
      bars: [
        [177, 248, 36, 68],
        [503, 44, 36, 272],
        [215, 180, 36, 136],
        [541, 316, 36, 0],
      ],
    },
    {
      name: 'no labels: one slot across the plot',
      labels: [],
      series: [{ name: 'x', values: [1, 99] }],
      // slot 652, centre 378; only the first value has a slot, max still counts all values
      bars: [[359, 316 - 272 / 99, 36, 272 / 99]],
    },
    {
      name: 'many labels: the bar width follows the slot',
      labels: ['a', 'b', 'c', 'd', 'e'],
      series: [
        { name: 'x', values: [1, 1, 1, 1, 1] },
        { name: 'y', values: [1, 1, 1, 1, 1] },
        { name: 'z', values: [1, 1, 1, 1, 1] },
        { name: 'w', values: [1, 1, 1, 1, 1] },
      ],
      // slot 130.4, bw = 130.4·0.7/4 = 22.82; first bar of the first label
      bars: [[52 + 65.2 - 22.82 * 2, 44, 20.82, 272]],
    },
  ])('bar geometry: $name', ({ labels, series, bars }) => {
    const svg = render({ type: 'bar', labels, series }).querySelector('svg')!;
    const drawn = [...svg.querySelectorAll('rect')].filter((r) => r.getAttribute('rx') === '3');
    const got = attrs(drawn, 'x', 'y', 'width', 'height').slice(0, bars.length);
    got.forEach((row, i) => row.forEach((v, j) => expect(v).toBeCloseTo(bars[i][j], 6)));
  });

  it('draws at most five series, in the fixed colours, with legends 130 apart', () => {
    const series = Array.from({ length: 7 }, (_, i) => ({ name: 'serie ' + i, values: [i] }));
    const svg = render({ type: 'line', labels: ['a'], series }).querySelector('svg')!;
    expect([...svg.querySelectorAll('polyline')].map((p) => p.getAttribute('stroke'))).toEqual([
      '#d92d20',
      '#6b7280',
      '#9aa2ad',
      '#b42318',
      '#43474d',
    ]);
    const legend = [...svg.querySelectorAll('rect')];
    expect(attrs(legend, 'x', 'y', 'width')).toEqual(
      [0, 1, 2, 3, 4].map((s) => [52 + 130 * s, 356, 11]),
    );
    const names = legend.map((r) => r.nextElementSibling!);
    expect(names.map((t) => t.textContent)).toEqual([0, 1, 2, 3, 4].map((s) => 'serie ' + s));
    expect(attrs(names, 'x', 'y')[4]).toEqual([68 + 520, 366]);
  });

  it('draws lines through slot centres with a dot per point', () => {
    const svg = render({
      type: 'line',
      labels: ['a', 'b'],
      series: [{ values: [0, 4] }],
    }).querySelector('svg')!;
    expect(svg.querySelector('polyline')!.getAttribute('points')).toBe('215,316 541,44');
    expect(attrs(svg.querySelectorAll('circle'), 'cx', 'cy', 'r')).toEqual([
      [215, 316, 3.5],
      [541, 44, 3.5],
    ]);
    expect(svg.querySelector('rect + text')!.textContent).toBe('serie');
  });

  it('keeps labels and names as text and draws unusable values as 0', () => {
    const c = render({
      title: '<img src=x onerror=alert(1)>',
      labels: ['<b>negrita</b> y más', 7, null],
      series: [{ name: '<i>s</i>', values: ['5', null, { v: 1 }] }],
    });
    const html = c.innerHTML;
    expect(c.querySelectorAll('img, b, i')).toHaveLength(0);
    expect(html).not.toMatch(/NaN|Infinity|undefined/);
    const axis = [...c.querySelectorAll('text')].filter((t) => t.getAttribute('y') === '334');
    expect(axis.map((t) => t.textContent)).toEqual(['<b>negrita</', '7', '']);
    const bars = [...c.querySelectorAll('rect')].filter((r) => r.getAttribute('rx') === '3');
    expect(bars.map((r) => r.getAttribute('height'))).toEqual(['0', '0', '0']);
  });

  it.each(['{"title": ', 'null', '[1,2]'])('shows the fixed message for %j', (raw) => {
    const c = render(raw);
    expect(c.textContent).toBe('Datos de gráfico inválidos');
    expect(c.querySelector('svg')).toBeNull();
  });
});
