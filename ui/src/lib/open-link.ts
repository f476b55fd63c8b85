import { toast } from 'svelte-sonner';
import { openUrl } from '$lib/api/commands';

// Opens an address from a list; a failure (no program to open links, say) is shown, not dropped.
export const openLink = (url: string) =>
  openUrl(url).catch((error: unknown) => {
    toast.error(`Could not open ${url}`, { description: String(error) });
  });
