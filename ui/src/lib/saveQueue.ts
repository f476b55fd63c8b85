// Saves of one record sent one after another.
//
// Commands run on parallel native workers and wait for the database in no particular order, so two
// saves of the same record in flight at once may land in either order and leave an older value
// stored. Here a record has at most one save in flight; values given meanwhile wait, and only the
// newest of them is sent once the save in flight has settled (a value that was already replaced
// by a newer one before it could be sent is never sent). The stored row therefore always ends equal
// to the last value given.

export interface SaveQueue<K, V> {
  /**
   * Asks for `value` to be stored as record `key`. The promise settles once a save that carries
   * this value, or a newer one of the same record, has settled, with that save's outcome.
   */
  save(key: K, value: V): Promise<void>;
}

interface Slot<V> {
  busy: boolean;
  pending?: { value: V; waiters: { resolve: () => void; reject: (e: unknown) => void }[] };
}

export function saveQueue<K, V>(send: (value: V) => Promise<unknown>): SaveQueue<K, V> {
  const slots = new Map<K, Slot<V>>();

  function run(key: K, slot: Slot<V>) {
    const next = slot.pending;
    if (!next) {
      slot.busy = false;
      slots.delete(key);
      return;
    }
    slot.pending = undefined;
    slot.busy = true;
    let sent: Promise<unknown>;
    try {
      sent = Promise.resolve(send(next.value));
    } catch (error) {
      sent = Promise.reject(error);
    }
    sent.then(
      () => {
        for (const w of next.waiters) w.resolve();
        run(key, slot);
      },
      (error) => {
        for (const w of next.waiters) w.reject(error);
        run(key, slot);
      }
    );
  }

  return {
    save(key, value) {
      let slot = slots.get(key);
      if (!slot) {
        slot = { busy: false };
        slots.set(key, slot);
      }
      const waiters = slot.pending?.waiters ?? [];
      const done = new Promise<void>((resolve, reject) => waiters.push({ resolve, reject }));
      slot.pending = { value, waiters };
      if (!slot.busy) run(key, slot);
      return done;
    }
  };
}
