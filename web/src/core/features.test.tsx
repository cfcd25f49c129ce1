import { cleanup, render, screen } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { mergeFeatures, TOP_BAR_ORDER, type FeatureSet } from './features';
import { Frame } from './Frame';

const A = () => <p>a</p>;
const B = () => <p>b</p>;
const item = (id: string, order: number) => ({
  id,
  order,
  C: () => <button type="button">{id}</button>,
});

afterEach(() => {
  cleanup();
  vi.unstubAllGlobals();
});

describe('mergeFeatures', () => {
  it.each<[string, FeatureSet, FeatureSet, RegExp]>([
    ['view', { views: { projects: A } }, { views: { projects: B } }, /views\.projects/],
    ['settings section', { settings: { team: A } }, { settings: { team: B } }, /settings\.team/],
    ['slot', { railFoot: A }, { railFoot: B }, /railFoot/],
    [
      'composer',
      {
        composers: {
          tasks: {
            placeholder: 'ph.tasks',
            pasteDrop: false,
            whileBusy: 'hold',
            slashHint: false,
            submit: () => {},
          },
        },
      },
      {
        composers: {
          tasks: {
            placeholder: 'ph.tasks',
            pasteDrop: false,
            whileBusy: 'hold',
            slashHint: false,
            submit: () => {},
          },
        },
      },
      /composers\.tasks/,
    ],
    ['top-bar item', { topBar: [item('model', 1)] }, { topBar: [item('model', 2)] }, /"model"/],
  ])('a %s claimed by two features is an error', (_what, one, two, message) => {
    expect(() => mergeFeatures(one, two)).toThrow(message);
  });

  it('keeps both features: lists concatenated, records merged, extensions per point', () => {
    const bg1 = () => null;
    const bg2 = () => null;
    const merged = mergeFeatures(
      { views: { chat: A }, background: [bg1], extensions: { chat: ['uno'] } },
      { views: { projects: B }, background: [bg2], extensions: { chat: ['dos'], otro: [3] } },
    );
    expect(merged.views).toEqual({ chat: A, projects: B });
    expect(merged.background).toEqual([bg1, bg2]);
    expect(merged.extensions).toEqual({ chat: ['uno', 'dos'], otro: [3] });
  });

  it('places top-bar items by their declared order, whatever order the features come in', () => {
    vi.stubGlobal(
      'fetch',
      vi.fn(async () => new Response('', { status: 404 })),
    );
    const late = {
      topBar: [item('modelo', TOP_BAR_ORDER.model), item('compartir', TOP_BAR_ORDER.shareExport)],
    };
    const early = {
      topBar: [item('carpeta', TOP_BAR_ORDER.folder), item('tareas', TOP_BAR_ORDER.running)],
    };
    render(<Frame features={mergeFeatures(late, early)} />);
    const bar = document.querySelector('.topbar-items')!;
    expect([...bar.querySelectorAll('button')].map((b) => b.textContent)).toEqual([
      'carpeta',
      'tareas',
      'compartir',
      'modelo',
    ]);
    expect(screen.getByRole('button', { name: 'modelo' })).toBeTruthy();
  });
});
