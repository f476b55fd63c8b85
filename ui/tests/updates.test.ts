import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { installBridge } from './support/bridge';

const toast = vi.hoisted(() => ({
  info: vi.fn(),
  loading: vi.fn(() => 'toast-1'),
  success: vi.fn(),
  error: vi.fn()
}));
vi.mock('svelte-sonner', () => ({ toast }));

import { checkForUpdate } from '../src/lib/updates';

beforeEach(() => vi.clearAllMocks());
afterEach(() => vi.unstubAllGlobals());

const update = { rid: 9, currentVersion: '0.17.26', version: '0.18.0', date: null, body: null };

describe('update check', () => {
  it('no update: nothing is shown', async () => {
    const bridge = installBridge({ 'plugin:notification|is_permission_granted': true, 'plugin:updater|check': null });
    await checkForUpdate();
    expect(toast.info).not.toHaveBeenCalled();
    expect(bridge.calls.map((c) => c.cmd)).not.toContain('plugin:notification|notify');
  });

  it.each([
    ['granted, hidden window', true, 'granted', false, true],
    ['granted, visible window', true, 'granted', true, false],
    ['asked and granted, hidden', false, 'granted', false, true],
    ['asked and denied, hidden', false, 'denied', false, false]
  ])('%s', async (_name, granted, answer, visible, notified) => {
    const bridge = installBridge({
      'plugin:notification|is_permission_granted': granted,
      'plugin:notification|request_permission': answer,
      'plugin:updater|check': update,
      'plugin:window|is_visible': visible
    });
    await checkForUpdate();
    const notify = bridge.calls.find((c) => c.cmd === 'plugin:notification|notify');
    if (notified) {
      expect(notify?.args).toEqual({
        options: { title: 'Orrely Update Available', body: 'Hey, version 0.18.0 is available to install.' }
      });
    } else {
      expect(notify).toBeUndefined();
    }
    expect(toast.info).toHaveBeenCalledWith(
      'Update Available',
      expect.objectContaining({
        description: 'A new version of Orrely is available, install version 0.18.0.',
        duration: Number.POSITIVE_INFINITY,
        action: expect.objectContaining({ label: 'Install' })
      })
    );
  });

  it.each<[string, unknown, string, Record<string, string>]>([
    ['installed', null, 'success:Installed', { id: 'toast-1' }],
    ['refused', 'the update signature does not verify', 'error:Something went wrong!',
      { id: 'toast-1', description: 'the update signature does not verify' }]
  ])('Install downloads, installs and then relaunches: %s', async (_name, failure, outcome, options) => {
    const bridge = installBridge({
      'plugin:notification|is_permission_granted': true,
      'plugin:updater|check': update,
      'plugin:window|is_visible': true,
      'plugin:updater|download_and_install': () => {
        if (failure) throw failure;
        return null;
      }
    });
    await checkForUpdate();
    const info = (toast.info.mock.calls[0] as unknown[])[1] as { action: { onClick: () => void } };
    info.action.onClick();
    expect(toast.loading).toHaveBeenCalledWith('Installing new version');
    const [kind, text] = outcome.split(/:(.*)/s);
    const shown = toast[kind as 'success' | 'error'];
    await vi.waitFor(() => expect(shown).toHaveBeenCalledWith(text, options));
    const cmds = bridge.calls.map((c) => c.cmd);
    expect(cmds.slice(cmds.indexOf('plugin:updater|download_and_install'))).toEqual(
      failure
        ? ['plugin:updater|download_and_install']
        : ['plugin:updater|download_and_install', 'plugin:process|restart']
    );
  });
});
