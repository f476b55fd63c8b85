import { toast } from 'svelte-sonner';
import { openUrl } from '$lib/api/commands';
import { errorText } from '$lib/api/transport';

// Opens an address from a list; a failure (no program to open links, say) is shown, not dropped.
export const openLink = (url: string) =>
  openUrl(url).catch((error: unknown) => {
    toast.error(`Could not open ${url}`, { description: errorText(error) });
  });
