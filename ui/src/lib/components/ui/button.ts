// Class strings of the buttons used across the interface.
export type Variant = 'default' | 'outline' | 'ghost' | 'destructive' | 'link';
export type Size = 'default' | 'sm' | 'lg' | 'icon';

const base =
  'inline-flex items-center justify-center gap-2 whitespace-nowrap rounded-md text-sm font-medium transition-colors focus-visible:outline-2 focus-visible:outline-offset-2 disabled:pointer-events-none disabled:opacity-50 [&_svg]:size-4 [&_svg]:shrink-0';

const variants: Record<Variant, string> = {
  default: 'bg-primary text-primary-foreground shadow-sm hover:bg-primary/90',
  outline: 'border bg-background shadow-xs hover:bg-accent hover:text-accent-foreground',
  ghost: 'hover:bg-accent hover:text-accent-foreground',
  destructive: 'bg-destructive text-destructive-foreground shadow-sm hover:bg-destructive/90',
  link: 'underline-offset-4 hover:underline'
};

const sizes: Record<Size, string> = {
  default: 'h-9 px-4 py-2',
  sm: 'h-8 px-3 text-xs',
  lg: 'h-10 px-6',
  icon: 'size-9'
};

// Utilities that set one property each: a class of such a group given in `extra` replaces the
// default one. Both would otherwise be in the style sheet, where the generated order, not the order
// in the attribute, decides which applies (a combobox asking for justify-between stayed centred).
const groups = [/^justify-/, /^font-(thin|light|normal|medium|semibold|bold)$/, /^h-/, /^gap-/, /^px-/];

const groupOf = (cls: string) => groups.findIndex((g) => g.test(cls));

export function buttonClass(variant: Variant = 'default', size: Size = 'default', extra = ''): string {
  const overridden = new Set(extra.split(/\s+/).map(groupOf).filter((g) => g >= 0));
  const defaults = `${base} ${variants[variant]} ${sizes[size]}`
    .split(' ')
    .filter((cls) => !overridden.has(groupOf(cls)));
  return extra ? `${defaults.join(' ')} ${extra}` : defaults.join(' ');
}

export const inputClass =
  'flex h-9 w-full rounded-md border border-input bg-transparent px-3 py-1 text-sm shadow-xs placeholder:text-muted-foreground focus-visible:outline-2';

export const panelClass = 'rounded-lg border bg-card text-card-foreground shadow-sm';

// Switches. The track of an unchecked switch is a mid grey that stands at least 3:1 against the
// page, cards and popovers of both themes, and so does the thumb against it.
export const switchClass =
  'peer inline-flex h-5 w-9 shrink-0 items-center rounded-full border-2 border-transparent shadow-sm transition-colors data-[state=checked]:bg-primary data-[state=unchecked]:bg-switch-off';

export const switchThumbClass =
  'pointer-events-none block size-4 rounded-full bg-background shadow-lg ring-0 transition-transform dark:data-[state=unchecked]:bg-foreground data-[state=checked]:translate-x-4 data-[state=unchecked]:translate-x-0';
