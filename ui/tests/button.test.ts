import { describe, expect, it } from 'vitest';
import { buttonClass } from '../src/lib/components/ui/button';

const classes = (text: string) => text.split(/\s+/).filter(Boolean);

describe('buttonClass', () => {
  it.each([
    ['w-full justify-between font-normal', ['justify-between', 'font-normal'], ['justify-center', 'font-medium']],
    ['h-14 justify-start', ['h-14', 'justify-start'], ['h-10', 'justify-center']],
    ['gap-1 pl-2.5', ['gap-1', 'pl-2.5', 'px-4'], ['gap-2']],
    ['gap-1.5 px-3', ['gap-1.5', 'px-3'], ['gap-2', 'px-4']]
  ])('lets %s replace the default of the same property', (extra, present, absent) => {
    const got = classes(buttonClass('outline', extra.startsWith('h-14') ? 'lg' : 'default', extra));
    for (const cls of present) expect(got).toContain(cls);
    for (const cls of absent) expect(got).not.toContain(cls);
  });

  it('keeps every default without extra classes, state variants included', () => {
    const got = classes(buttonClass('outline'));
    for (const cls of ['justify-center', 'font-medium', 'h-9', 'gap-2', 'hover:bg-accent', 'disabled:opacity-50'])
      expect(got).toContain(cls);
  });
});
