// Draws a chart described as JSON into a container. The chart page runs this very function
// (serialised with `toString`), so it must stay self-contained: no imports, no module-level
// names, nothing the page's plain script could not resolve.

/**
 * Parses `raw` and draws the chart as an SVG inside `container`, replacing its content.
 * Every text from the JSON goes in as a text node, never as markup, and a value that is not a
 * finite number counts as 0 so that no NaN reaches an attribute.
 */
export function drawChart(container: Element, raw: string): void {
  const doc = container.ownerDocument;
  const NS = 'http://www.w3.org/2000/svg';
  const W = 720;
  const H = 380;
  const LEFT = 52;
  const RIGHT = 16;
  const TOP = 44;
  const BOTTOM = 64;
  const PW = W - LEFT - RIGHT;
  const PH = H - TOP - BOTTOM;
  const BASE = TOP + PH;
  const COLOURS = ['#d92d20', '#6b7280', '#9aa2ad', '#b42318', '#43474d'];

  while (container.firstChild) {
    container.removeChild(container.firstChild);
  }

  let data: unknown;
  try {
    data = JSON.parse(raw);
  } catch {
    data = undefined;
  }
  if (data === null || typeof data !== 'object' || Array.isArray(data)) {
    container.textContent = 'Datos de gráfico inválidos';
    return;
  }
  const desc = data as Record<string, unknown>;

  const num = (v: unknown): number => (typeof v === 'number' && Number.isFinite(v) ? v : 0);
  const el = (name: string, attrs: Record<string, string | number>, text?: string): Element => {
    const node = doc.createElementNS(NS, name);
    for (const key of Object.keys(attrs)) {
      node.setAttribute(key, String(attrs[key]));
    }
    if (text !== undefined) {
      node.appendChild(doc.createTextNode(text));
    }
    return node;
  };

  const labels: unknown[] = Array.isArray(desc.labels) ? desc.labels : [];
  const allSeries: unknown[] = Array.isArray(desc.series) ? desc.series : [];
  const series = allSeries.slice(0, 5).map((entry) => {
    const s = entry !== null && typeof entry === 'object' ? (entry as Record<string, unknown>) : {};
    return {
      name:
        (typeof s.name === 'string' && s.name !== '') || typeof s.name === 'number'
          ? String(s.name)
          : 'serie',
      values: (Array.isArray(s.values) ? s.values : []).map(num),
    };
  });
  let max = 1;
  for (const s of series) {
    for (const v of s.values) {
      if (v > max) {
        max = v;
      }
    }
  }

  const svg = el('svg', { viewBox: `0 0 ${W} ${H}`, width: '100%', role: 'img' });
  const title = typeof desc.title === 'string' ? desc.title : '';
  svg.appendChild(
    el(
      'text',
      {
        x: W / 2,
        y: 24,
        'text-anchor': 'middle',
        'font-size': 17,
        'font-weight': 600,
        fill: '#16181b',
      },
      title,
    ),
  );

  for (let i = 0; i <= 4; i++) {
    const y = TOP + PH - (PH * i) / 4;
    svg.appendChild(el('line', { x1: LEFT, y1: y, x2: LEFT + PW, y2: y, stroke: '#e3e5e9' }));
    svg.appendChild(
      el(
        'text',
        { x: 44, y: y + 4, 'text-anchor': 'end', 'font-size': 11, fill: '#878d96' },
        String(Math.round((max * i) / 4)),
      ),
    );
  }

  const count = Math.max(labels.length, 1);
  const slot = PW / count;
  const centre = (i: number): number => LEFT + slot * (i + 0.5);
  const height = (v: number): number => (PH * v) / max;

  if (desc.type === 'line') {
    series.forEach((s, si) => {
      const colour = COLOURS[si];
      const points: string[] = [];
      for (let i = 0; i < count; i++) {
        points.push(`${centre(i)},${BASE - height(num(s.values[i]))}`);
      }
      svg.appendChild(
        el('polyline', {
          points: points.join(' '),
          fill: 'none',
          stroke: colour,
          'stroke-width': 2.5,
        }),
      );
      for (let i = 0; i < count; i++) {
        const cy = BASE - height(num(s.values[i]));
        svg.appendChild(el('circle', { cx: centre(i), cy, r: 3.5, fill: colour }));
      }
    });
  } else {
    const n = series.length;
    const bw = Math.min(38, (slot * 0.7) / n);
    series.forEach((s, si) => {
      for (let i = 0; i < count; i++) {
        // A negative value would make a negative height, which SVG refuses to draw anyway.
        const h = Math.max(0, height(num(s.values[i])));
        svg.appendChild(
          el('rect', {
            x: centre(i) - (bw * n) / 2 + bw * si,
            y: BASE - h,
            width: bw - 2,
            height: h,
            rx: 3,
            fill: COLOURS[si],
          }),
        );
      }
    });
  }

  labels.forEach((label, i) => {
    svg.appendChild(
      el(
        'text',
        { x: centre(i), y: 334, 'text-anchor': 'middle', 'font-size': 11, fill: '#43474d' },
        String(label ?? '').slice(0, 12),
      ),
    );
  });

  series.forEach((s, si) => {
    svg.appendChild(
      el('rect', { x: LEFT + 130 * si, y: 356, width: 11, height: 11, rx: 2, fill: COLOURS[si] }),
    );
    svg.appendChild(
      el('text', { x: 68 + 130 * si, y: 366, 'font-size': 12, fill: '#43474d' }, s.name),
    );
  });

  container.appendChild(svg);
}
