// The page's way to the desktop shell: command calls and events over the
// bridge object the shell injects before the page's own scripts.

export interface ShellBridge {
  readonly os: string;
  invoke(cmd: string, args?: Record<string, unknown>): Promise<unknown>;
  transformCallback(fn: (value: never) => void, once?: boolean): number;
  unregisterCallback(id: number): void;
}

declare global {
  interface Window {
    __QUILLET_SHELL__?: ShellBridge;
  }
}

export const NOT_IN_SHELL = 'Not running inside the Quillet desktop shell';

/** True inside the desktop shell, false in a browser. */
export function isShell(): boolean {
  return typeof window !== 'undefined' && window.__QUILLET_SHELL__ !== undefined;
}

function bridge(): ShellBridge {
  const b = typeof window !== 'undefined' ? window.__QUILLET_SHELL__ : undefined;
  if (!b) throw new Error(NOT_IN_SHELL);
  return b;
}

/**
 * Calls a shell command. A refusal or failure rejects with the shell's plain
 * text (a string, not an Error).
 */
export function invoke<T = unknown>(cmd: string, args: Record<string, unknown> = {}): Promise<T> {
  try {
    return bridge().invoke(cmd, args) as Promise<T>;
  } catch (e) {
    return Promise.reject(e);
  }
}

/** Registers a page callback the shell can call by its id. */
export function transformCallback<T>(fn: (value: T) => void, once = false): number {
  return bridge().transformCallback(fn as (value: never) => void, once);
}

export type EventTarget =
  { kind: 'Any' } | { kind: 'App' } | { kind: 'AnyLabel' | 'Window' | 'Webview' | 'WebviewWindow'; label: string };

export interface ShellEvent<T> {
  event: string;
  id: number;
  payload: T;
}

export type UnlistenFn = () => void;

/** Subscribes to a shell event; resolves to the function that ends it. */
export async function listen<T>(
  event: string,
  handler: (event: ShellEvent<T>) => void,
  target: EventTarget = { kind: 'Any' },
): Promise<UnlistenFn> {
  const b = bridge();
  const handlerId = b.transformCallback(handler as (value: never) => void);
  let eventId: number;
  try {
    eventId = (await b.invoke('plugin:event|listen', { event, target, handler: handlerId })) as number;
  } catch (e) {
    b.unregisterCallback(handlerId);
    throw e;
  }
  let done = false;
  return () => {
    if (done) return;
    done = true;
    b.unregisterCallback(handlerId);
    void b.invoke('plugin:event|unlisten', { event, eventId }).catch(() => {});
  };
}
