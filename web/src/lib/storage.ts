// Browser storage that never throws: unreadable counts as empty, failed writes are ignored.

export function readLocal(key: string): string | null {
  try {
    return window.localStorage.getItem(key);
  } catch {
    return null;
  }
}

export function writeLocal(key: string, value: string): void {
  try {
    window.localStorage.setItem(key, value);
  } catch {
    /* storage full or blocked: nothing to do */
  }
}

export const USAGE_KEY = "xv-usage-stats";
export const INSTALL_ID_KEY = "xv-install-id";
export const USAGE_ONCE_KEY = "xv-usage-once";
