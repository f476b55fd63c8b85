import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { installBridge } from './support/bridge';

const toast = vi.hoisted(() => ({
  loading: vi.fn(() => 'toast-1'),
  success: vi.fn(),
  info: vi.fn(),
  error: vi.fn()
}));
vi.mock('svelte-sonner', () => ({ toast }));

import { exportDatabase, exportPanics, importDatabase } from '../src/lib/api/file-commands';

beforeEach(() => vi.clearAllMocks());
afterEach(() => vi.unstubAllGlobals());

const fail = () => {
  throw 'disk full';
};
const notADatabase = () => {
  throw new Error('file is not a database');
};

describe('file commands show one progress toast and never reject', () => {
  it.each<[string, () => Promise<void>, string, unknown, string, string]>([
    ['export, chosen', exportDatabase, 'export_database', '/tmp/a.sqlite3', 'Exporting Database', 'success:Database Exported Successfully!'],
    ['export, cancelled', exportDatabase, 'export_database', null, 'Exporting Database', 'info:Operation Cancelled.'],
    ['export, failed', exportDatabase, 'export_database', fail, 'Exporting Database', 'error:Something went wrong!'],
    ['import, chosen', importDatabase, 'import_database', '/tmp/a.sqlite3', 'Importing Database', 'success:Database Imported Successfully!'],
    ['import, cancelled', importDatabase, 'import_database', null, 'Importing Database', 'info:Operation Cancelled.'],
    ['import, failed', importDatabase, 'import_database', fail, 'Importing Database', 'error:Something went wrong!'],
    ['import, not a database', importDatabase, 'import_database', notADatabase, 'Importing Database', 'error:Something went wrong!'],
    ['crash logs, written', exportPanics, 'export_panics', '/tmp/p.json', 'Exporting Crash Logs', 'success:Crash Logs Exported to /tmp/p.json'],
    ['crash logs, none', exportPanics, 'export_panics', null, 'Exporting Crash Logs', 'info:No Crash Logs found to export, yay!'],
    ['crash logs, failed', exportPanics, 'export_panics', fail, 'Exporting Crash Logs', 'error:Something went wrong!']
  ])('%s', async (_name, run, cmd, answer, loading, outcome) => {
    const bridge = installBridge({ [cmd]: answer });
    await expect(run()).resolves.toBeUndefined();
    expect(bridge.calls).toEqual([{ cmd, args: {} }]);
    expect(toast.loading).toHaveBeenCalledWith(loading);
    const [kind, text] = outcome.split(/:(.*)/s);
    const shown = toast[kind as 'success' | 'info' | 'error'];
    expect(shown).toHaveBeenCalledTimes(1);
    // A failure keeps its title and says why underneath, in the command's own words.
    const reason = typeof answer === 'function' ? (answer === fail ? 'disk full' : 'file is not a database') : undefined;
    expect(shown).toHaveBeenCalledWith(text, reason === undefined ? { id: 'toast-1' } : { id: 'toast-1', description: reason });
  });
});
