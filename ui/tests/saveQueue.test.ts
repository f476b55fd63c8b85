import { describe, expect, it } from 'vitest';
import { saveQueue } from '../src/lib/saveQueue';
import { keywordNameKeeper } from '../src/lib/keywordName';

// A stand-in for the native command: every save stays in flight until the test settles it, and
// the store takes a value when its save settles, so the order of settling is the order of landing.
function slowStore() {
  const stored = new Map<number, string>();
  const inFlight: { key: number; value: string; settle: (ok?: boolean) => void }[] = [];
  let most = 0;
  const send = (row: { id: number; name: string }) =>
    new Promise<void>((resolve, reject) => {
      const entry = {
        key: row.id,
        value: row.name,
        settle: (ok = true) => {
          inFlight.splice(inFlight.indexOf(entry), 1);
          if (ok) {
            stored.set(row.id, row.name);
            resolve();
          } else reject('database is locked');
        }
      };
      inFlight.push(entry);
      most = Math.max(most, inFlight.filter((e) => e.key === row.id).length);
    });
  return { stored, inFlight, send, most: () => most };
}

const tick = () => new Promise((r) => setTimeout(r, 0));

describe('saveQueue', () => {
  it('typing with a slow store: one save in flight, the last value lands last', async () => {
    const store = slowStore();
    const saves = saveQueue<number, { id: number; name: string }>(store.send);
    const typed = 'Spotify Premium';
    const done: Promise<void>[] = [];
    for (let i = 1; i <= typed.length; i++) {
      done.push(saves.save(7, { id: 7, name: typed.slice(0, i) }));
      // Every third keystroke the store answers the save it holds, newest first when it can.
      if (i % 3 === 0) {
        await tick();
        store.inFlight.at(-1)?.settle();
      }
    }
    while (store.inFlight.length > 0) {
      await tick();
      store.inFlight.at(-1)!.settle();
      await tick();
    }
    await Promise.all(done);
    expect(store.most()).toBe(1);
    expect(store.stored.get(7)).toBe(typed);
  });

  it('values replaced while waiting are skipped, and their callers learn the newer outcome', async () => {
    const store = slowStore();
    const sent: string[] = [];
    const saves = saveQueue<number, { id: number; name: string }>((row) => (sent.push(row.name), store.send(row)));
    const first = saves.save(1, { id: 1, name: 'a' });
    const second = saves.save(1, { id: 1, name: 'ab' });
    const third = saves.save(1, { id: 1, name: 'abc' });
    store.inFlight[0].settle();
    await first;
    await tick();
    expect(sent).toEqual(['a', 'abc']);
    store.inFlight[0].settle(false);
    await expect(second).rejects.toBe('database is locked');
    await expect(third).rejects.toBe('database is locked');
  });

  it('a failed save does not stop the next one', async () => {
    const store = slowStore();
    const saves = saveQueue<number, { id: number; name: string }>(store.send);
    const failed = saves.save(1, { id: 1, name: 'x' });
    const next = saves.save(1, { id: 1, name: 'xy' });
    store.inFlight[0].settle(false);
    await expect(failed).rejects.toBe('database is locked');
    await tick();
    store.inFlight[0].settle();
    await next;
    expect(store.stored.get(1)).toBe('xy');
  });

  it('different records do not wait for each other', async () => {
    const store = slowStore();
    const saves = saveQueue<number, { id: number; name: string }>(store.send);
    saves.save(1, { id: 1, name: 'one' });
    saves.save(2, { id: 2, name: 'two' });
    expect(store.inFlight.map((e) => e.value)).toEqual(['one', 'two']);
  });
});

describe('keywordNameKeeper', () => {
  it.each([
    ['a name is stored as typed', 'github', ['github.com'], ['github.com']],
    ['emptying the name keeps the last one', 'Spotify', ['Spotif', 'Spoti', 'S', ''], ['Spotif', 'Spoti', 'S', 'S']],
    ['blank counts as empty', 'abc', ['  ', '\t'], ['abc', 'abc']],
    ['typing again after emptying stores the new name', 'abc', ['', 'x'], ['abc', 'x']],
    ['a record loaded blank stores nothing until it has a name', '', ['', 'k'], [null, 'k']]
  ] as const)('%s', (_name, loaded, edits, sent) => {
    const names = keywordNameKeeper(loaded);
    expect(edits.map((keyword) => names.storable({ id: 3, keyword })?.keyword ?? null)).toEqual(sent);
  });

  it('other fields of a record with an empty name are still stored', () => {
    const names = keywordNameKeeper('spotify');
    expect(names.storable({ keyword: '', isDisabled: true })).toEqual({ keyword: 'spotify', isDisabled: true });
  });
});
