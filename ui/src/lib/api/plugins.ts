// Services of the web-view shell, reached as plugin commands.
import { invoke } from './transport';

export const app = {
  version: () => invoke<string>('plugin:app|version'),
  name: () => invoke<string>('plugin:app|name')
};

/** A named key-value store of the shell, saved as a JSON file in the application's data folder. */
export class Store {
  private constructor(private readonly rid: number) {}

  static async load(path: string): Promise<Store> {
    return new Store(await invoke<number>('plugin:store|load', { path }));
  }

  async get<T>(key: string): Promise<T | undefined> {
    const [value, exists] = await invoke<[T, boolean]>('plugin:store|get', { rid: this.rid, key });
    return exists ? value : undefined;
  }

  set(key: string, value: unknown): Promise<void> {
    return invoke('plugin:store|set', { rid: this.rid, key, value });
  }

  save(): Promise<void> {
    return invoke('plugin:store|save', { rid: this.rid });
  }
}

export const autostart = {
  isEnabled: () => invoke<boolean>('plugin:autostart|is_enabled'),
  enable: () => invoke<null>('plugin:autostart|enable'),
  disable: () => invoke<null>('plugin:autostart|disable')
};

export const notification = {
  /** Uses what the web view already knows about the permission, else asks the shell. */
  async isPermissionGranted(): Promise<boolean> {
    const known = typeof Notification !== 'undefined' ? Notification.permission : 'default';
    if (known !== 'default') return known === 'granted';
    return invoke<boolean>('plugin:notification|is_permission_granted');
  },
  requestPermission: () => invoke<string>('plugin:notification|request_permission'),
  notify: (title: string, body?: string) =>
    invoke<null>('plugin:notification|notify', {
      options: body === undefined ? { title } : { title, body }
    })
};

export interface Update {
  rid: number;
  currentVersion: string;
  version: string;
  date?: string | null;
  body?: string | null;
}

export const updater = {
  check: () => invoke<Update | null>('plugin:updater|check'),
  downloadAndInstall: (update: Update) =>
    invoke<null>('plugin:updater|download_and_install', { rid: update.rid })
};

export const process = {
  relaunch: () => invoke<null>('plugin:process|restart'),
  exit: (code = 0) => invoke<null>('plugin:process|exit', { code })
};

export const os = {
  platform: () => invoke<string>('plugin:os|platform')
};

export const mainWindow = {
  isVisible: () => invoke<boolean>('plugin:window|is_visible', { label: 'main' })
};
