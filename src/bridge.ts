// The application window injects `window.__ZEMBROL__` before this script runs. Its absence means the page is
// open in an ordinary browser (development), where no backend exists: every call then fails with a clear text
// instead of hanging, and screens fall back to their defaults.

export interface Bridge {
  invoke(name: string, args?: object): Promise<unknown>;
  listen(event: string, handler: (payload: any) => void): () => void;
  /** For the entries of a listing the window got as columns: each one's place in the plain order of the names. */
  nameOrder?(entries: object[]): Uint32Array | undefined;
}

declare global {
  interface Window {
    __ZEMBROL__?: Bridge;
  }
}

export function bridge(): Bridge | undefined {
  return typeof window === 'undefined' ? undefined : window.__ZEMBROL__;
}

/** True when the page is shown in the application window. */
export function inNativeWindow(): boolean {
  return bridge() !== undefined;
}

/** The bridge promises a string on failure; anything else is turned into readable text so screens can show it. */
export function errorText(e: unknown): string {
  if (typeof e === 'string') return e;
  if (e instanceof Error) return e.message;
  if (e && typeof e === 'object' && 'message' in e) return String((e as { message: unknown }).message);
  return String(e);
}

export const noBridgeText =
  'Zembrol backend unavailable: the page is not running inside the application window.';

export function invoke<T = unknown>(name: string, args?: object): Promise<T> {
  const b = bridge();
  if (!b) return Promise.reject(noBridgeText);
  let pending: Promise<unknown>;
  try {
    pending = args === undefined ? b.invoke(name) : b.invoke(name, args);
  } catch (e) {
    return Promise.reject(errorText(e));
  }
  return Promise.resolve(pending).then(
    (v) => v as T,
    (e) => Promise.reject(errorText(e)),
  );
}

/** Subscribes to a backend event; returns the unsubscribe function, or null when no subscription could be made. */
export function listen(event: string, handler: (payload: any) => void): (() => void) | null {
  const b = bridge();
  if (!b) return null;
  try {
    const off = b.listen(event, handler);
    return typeof off === 'function' ? off : () => {};
  } catch {
    return null;
  }
}
