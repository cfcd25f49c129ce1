import { describe, expect, it } from 'vitest';
import { folderLabel, readRecent, recordRecent, runBody, userItemText } from './run';

describe('run body', () => {
  it('sends the dialogue again, then the new message, and the model only when chosen', () => {
    const items = [
      { kind: 'user' as const, text: 'hola' },
      { kind: 'tool' as const, name: 'read_file', input: {}, result: 'x' },
      { kind: 'assistant' as const, text: 'dime' },
      { kind: 'error' as const, text: 'e' },
      { kind: 'plan' as const, steps: 's' },
    ];
    expect(runBody(items, 'crea', ['data:image/png;base64,AA'], 'gpt')).toEqual({
      messages: [
        { role: 'user', content: 'hola' },
        { role: 'assistant', content: 'dime' },
        { role: 'user', content: 'crea' },
      ],
      images: ['data:image/png;base64,AA'],
      model: 'gpt',
    });
    expect(runBody([], '', [])).toEqual({ messages: [{ role: 'user', content: '' }], images: [] });
  });

  it.each([
    ['texto', 0, 'texto'],
    ['', 1, '\n[1 imagen(es) adjunta(s)]'],
    ['mira', 2, 'mira\n[2 imagen(es) adjunta(s)]'],
  ])('user item of %j with %i images', (text, n, shown) => {
    expect(userItemText(text, n)).toBe(shown);
  });
});

describe('recent folders', () => {
  it('puts the newest first without duplicates and keeps six', () => {
    let list: string[] = [];
    for (const p of ['/a', '/b', '/c', '/d', '/e', '/f']) list = recordRecent(list, p);
    expect(recordRecent(list, '/c')).toEqual(['/c', '/f', '/e', '/d', '/b', '/a']);
    expect(recordRecent(list, '/g')).toEqual(['/g', '/f', '/e', '/d', '/c', '/b']);
    expect(recordRecent(['/A'], '/a')).toEqual(['/a', '/A']);
  });

  it.each([
    [null, []],
    ['garbage', []],
    ['{"x":1}', []],
    ['["/a", 3, "/b"]', ['/a', '/b']],
  ])('reads %j', (raw, list) => {
    expect(readRecent(raw)).toEqual(list);
  });

  it.each([
    ['C:/work/app/', 'app'],
    ['C:\\Users\\ana\\proj\\\\', 'proj'],
    ['/home/ana/proj', 'proj'],
    ['proj', 'proj'],
  ])('labels %s as %s', (path, label) => {
    expect(folderLabel(path)).toBe(label);
  });
});
