import { describe, expect, it } from 'vitest';
import { cleanImport } from './index';

describe('cleanImport', () => {
  it.each<[string, string, string[]]>([
    ['a bullet and its blanks go', '• Tengo una tienda online.', ['Tengo una tienda online.']],
    [
      'dash, star and no marker',
      '- Vivo en Bilbao\n* Uso Linux\nSoy vegetariana',
      ['Vivo en Bilbao', 'Uso Linux', 'Soy vegetariana'],
    ],
    ['three characters left is dropped, four kept', '- Ana\n- Anas\n•   \n-', ['Anas']],
    ['characters, not UTF-16 units', '- 🐈🐈🐈\n- 🐈🐈🐈🐈', ['🐈🐈🐈🐈']],
    [
      'blank lines and Windows or old Mac endings',
      '\r\n  - Me llamo Iñaki  \r\n\r\nTrabajo de noche\rTengo dos hijos\n',
      ['Me llamo Iñaki', 'Trabajo de noche', 'Tengo dos hijos'],
    ],
    ['only one marker is a bullet', '-- Prefiero tú a usted', ['- Prefiero tú a usted']],
    ['a dash inside a line stays', 'Horario: 9-17 h', ['Horario: 9-17 h']],
  ])('%s', (_, text, items) => {
    expect(cleanImport(text)).toEqual(items);
  });

  it('keeps the first fifty usable lines, skipping short ones on the way', () => {
    const lines = Array.from({ length: 60 }, (_, i) => `- Dato número ${i + 1}`);
    lines.splice(10, 0, '- no', '•');
    const items = cleanImport(lines.join('\n'));
    expect(items).toHaveLength(50);
    expect(items[0]).toBe('Dato número 1');
    expect(items[10]).toBe('Dato número 11');
    expect(items[49]).toBe('Dato número 50');
  });
});
