export const calendarClasses = {
  root: 'p-3',
  header: 'relative flex w-full items-center justify-between pb-2',
  heading: 'text-sm font-medium',
  nav: 'inline-flex size-7 items-center justify-center rounded-md border bg-transparent opacity-60 hover:opacity-100',
  grid: 'w-full border-collapse',
  headCell: 'w-8 text-[0.8rem] font-normal text-muted-foreground',
  cell: 'relative size-8 p-0 text-center text-sm',
  day:
    'inline-flex size-8 items-center justify-center rounded-md text-sm font-normal hover:bg-accent data-[outside-month]:pointer-events-none data-[outside-month]:text-muted-foreground data-[outside-month]:opacity-50 data-[disabled]:text-muted-foreground data-[disabled]:opacity-50 not-data-[selected]:data-[today]:bg-accent data-[selected]:bg-primary data-[selected]:text-primary-foreground data-[unavailable]:line-through'
};
