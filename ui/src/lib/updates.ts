// The hourly update check of the root layout and the install offered in its toast.
import { toast } from 'svelte-sonner';
import { mainWindow, notification, process, updater, type Update } from './api/plugins';
import { errorText } from './api/transport';

export const UPDATE_CHECK_INTERVAL_MS = 3_600_000;

async function mayNotify(): Promise<boolean> {
  if (await notification.isPermissionGranted()) return true;
  return (await notification.requestPermission()) === 'granted';
}

/** Downloads and installs the update, then starts the application afresh. */
export async function installAndRelaunch(update: Update): Promise<void> {
  await updater.downloadAndInstall(update);
  await process.relaunch();
}

/** The install behind a progress toast; a failure says why (no network, a bad signature). */
export async function installWithToast(update: Update): Promise<void> {
  const id = toast.loading('Installing new version');
  try {
    await installAndRelaunch(update);
    toast.success('Installed', { id });
  } catch (error) {
    toast.error('Something went wrong!', { id, description: errorText(error) });
  }
}

export async function checkForUpdate(): Promise<void> {
  const allowed = await mayNotify().catch(() => false);
  const update = await updater.check();
  if (!update) return;
  if (allowed && !(await mainWindow.isVisible().catch(() => true))) {
    await notification
      .notify('Orrely Update Available', `Hey, version ${update.version} is available to install.`)
      .catch(() => {});
  }
  toast.info('Update Available', {
    description: `A new version of Orrely is available, install version ${update.version}.`,
    duration: Number.POSITIVE_INFINITY,
    action: {
      label: 'Install',
      onClick: () => void installWithToast(update)
    }
  });
}

export function startUpdateChecks(): () => void {
  const run = () => checkForUpdate().catch(() => {});
  run();
  const timer = setInterval(run, UPDATE_CHECK_INTERVAL_MS);
  return () => clearInterval(timer);
}
