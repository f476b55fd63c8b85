// The three commands that open a file dialog, each shown to the user as one progress toast whose
// text changes when the call settles. They never reject.
import { toast } from 'svelte-sonner';
import { errorText, invoke } from './transport';

interface Texts {
  loading: string;
  success: (path: string) => string;
  cancelled: string;
}

const FAILED = 'Something went wrong!';

async function withToast(cmd: string, texts: Texts): Promise<void> {
  const id = toast.loading(texts.loading);
  try {
    const path = await invoke<string | null>(cmd);
    if (path === null || path === undefined) toast.info(texts.cancelled, { id });
    else toast.success(texts.success(path), { id });
  } catch (error) {
    // The command's own text says what was wrong (not a database, a table it does not know, no
    // such file); the title alone would leave the user guessing.
    toast.error(FAILED, { id, description: errorText(error) });
  }
}

export const exportDatabase = () =>
  withToast('export_database', {
    loading: 'Exporting Database',
    success: () => 'Database Exported Successfully!',
    cancelled: 'Operation Cancelled.'
  });

export const importDatabase = () =>
  withToast('import_database', {
    loading: 'Importing Database',
    success: () => 'Database Imported Successfully!',
    cancelled: 'Operation Cancelled.'
  });

export const exportPanics = () =>
  withToast('export_panics', {
    loading: 'Exporting Crash Logs',
    success: (path) => `Crash Logs Exported to ${path}`,
    cancelled: 'No Crash Logs found to export, yay!'
  });
