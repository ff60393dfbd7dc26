import { describe, expect, it } from 'vitest';
import sheet from './styles.css?raw';

// The style sheet uses no nesting: a rule left open swallows every rule after it
// (the chart library's own positioning included) without any build error.
describe('style sheet', () => {
  it('closes every rule before the next one starts', () => {
    const css = sheet.replace(/\/\*[\s\S]*?\*\//g, '');
    let depth = 0;
    const nested: string[] = [];
    css.split('\n').forEach((line, i) => {
      for (const ch of line) {
        if (ch === '{') {
          depth += 1;
          if (depth > 1 && !/^\s*@/.test(line)) nested.push(`${i + 1}: ${line.trim()}`);
        } else if (ch === '}') depth -= 1;
      }
    });
    expect(nested).toEqual([]);
    expect(depth).toBe(0);
  });
});
