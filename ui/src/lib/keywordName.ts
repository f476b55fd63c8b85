// A keyword's text while it is being edited. An empty or blank keyword would match every window,
// so such a text is never stored: the record keeps the last name that was.

export const isBlankKeyword = (text: string) => text.trim() === '';

/**
 * Remembers the last storable name of one keyword record and gives the record to store for each
 * edit: the record as edited, or, while its name is blank, with the last storable name instead.
 * Null when there is nothing storable at all (a record that was loaded blank and has no name yet).
 */
export function keywordNameKeeper(loaded: string) {
  let last = isBlankKeyword(loaded) ? null : loaded;
  return {
    get last() {
      return last;
    },
    storable<T extends { keyword: string }>(record: T): T | null {
      if (!isBlankKeyword(record.keyword)) {
        last = record.keyword;
        return record;
      }
      return last === null ? null : { ...record, keyword: last };
    }
  };
}
