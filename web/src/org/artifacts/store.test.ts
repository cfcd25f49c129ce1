import { describe, expect, it, vi } from 'vitest';
import type { ExtractedArtifact } from './extract';
import {
  addFromMessage,
  addStreamed,
  applyEdit,
  ArtifactStore,
  emptyArtifacts,
  restoreVersion,
} from './store';

const found = (...titles: string[]): ExtractedArtifact[] =>
  titles.map((title) => ({ title, code: `<p>${title}</p>`, lang: 'html' }));

const ids = (s: { items: { id: string }[] }) => s.items.map((a) => a.id);

describe('artifact list', () => {
  it('puts each streamed answer in front, numbered from its end time, first selected', () => {
    let s = addStreamed(emptyArtifacts, found('a', 'b'), 1000);
    s = addStreamed(s, found('c'), 2000);
    s = addStreamed(s, [], 3000);
    expect(ids(s)).toEqual(['2000-0', '1000-0', '1000-1']);
    expect(s.selected).toBe('2000-0');
  });

  it('adds only the new artifacts of a message and selects its first', () => {
    let s = addStreamed(emptyArtifacts, found('x'), 5);
    s = addFromMessage(s, 'm1', found('a', 'b'));
    s = { ...s, selected: '5-0' };
    s = addFromMessage(s, 'm1', found('a', 'b'));
    expect(ids(s)).toEqual(['m1-0', 'm1-1', '5-0']);
    expect(s.selected).toBe('m1-0');
    const partly = addFromMessage(
      { items: s.items.slice(1), selected: null },
      'm1',
      found('a', 'b'),
    );
    expect(ids(partly)).toEqual(['m1-0', 'm1-1', '5-0']);
  });

  it('only ever appends to versions when applying and restoring', () => {
    let s = addFromMessage(emptyArtifacts, 'm', found('a', 'other'));
    s = applyEdit(s, 'm-0', 'e1');
    s = applyEdit(s, 'm-0', 'e2');
    s = restoreVersion(s, 'm-0', 1);
    expect(s.items[0]).toMatchObject({ code: '<p>a</p>', versions: ['<p>a</p>', 'e1', 'e2'] });
    s = restoreVersion(s, 'm-0', 3);
    expect(s.items[0]).toMatchObject({
      code: 'e2',
      versions: ['<p>a</p>', 'e1', 'e2', '<p>a</p>'],
    });
    // A version that does not exist changes nothing; the other artifact was never touched.
    expect(restoreVersion(s, 'm-0', 9).items[0]).toBe(s.items[0]);
    expect(s.items[1]).toEqual({ id: 'm-1', title: 'other', code: '<p>other</p>', lang: 'html' });
  });

  it('tells subscribers about changes only', () => {
    const store = new ArtifactStore();
    const seen = vi.fn();
    const stop = store.subscribe(seen);
    store.update((s) => addStreamed(s, found('a'), 1));
    store.update((s) => addStreamed(s, [], 2));
    stop();
    store.update((s) => addStreamed(s, found('b'), 3));
    expect(seen).toHaveBeenCalledTimes(1);
    expect(ids(store.getSnapshot())).toEqual(['3-0', '1-0']);
  });
});
