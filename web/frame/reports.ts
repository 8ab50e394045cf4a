import { version } from '../../package.json';
import { backendClient, isShell } from '../backend/client';

/** The front end's one version constant; package.json holds it for the whole program. */
export const appVersion: string = version;

export type PlatformCode = 'web' | 'windows' | 'macos' | 'linux' | 'android' | 'ios';

// Order matters: an Android agent also names Linux, an iPhone or iPad agent
// also names Mac OS X.
const PlatformPatterns: ReadonlyArray<readonly [RegExp, PlatformCode]> = [
  [/Android/i, 'android'],
  [/iPhone|iPad/i, 'ios'],
  [/Mac OS X/i, 'macos'],
  [/Linux/i, 'linux'],
];

export function platformCode(): PlatformCode {
  if (!isShell) return 'web';
  const agent = typeof navigator === 'undefined' ? '' : navigator.userAgent;
  for (const [pattern, code] of PlatformPatterns) if (pattern.test(agent)) return code;
  return 'windows';
}

const MaxReportedMessages = 20;
const Noise = /Failed to fetch|NetworkError|Load failed|ResizeObserver loop|chrome-extension:\/\//i;
const sentMessages = new Set<string>();

// Reports are fire-and-forget: neither the answer nor a failure of the call
// may reach the page.
function callIgnoringResult(name: string, args: Record<string, unknown>): void {
  try {
    Promise.resolve(backendClient.rpc(name, args)).then(undefined, () => undefined);
  } catch {
    // nothing: a report never raises into the page
  }
}

function pageAddress(): string {
  return typeof location === 'undefined' ? '' : location.pathname + location.search;
}

export function reportError(message: string, stack: string | null): void {
  if (sentMessages.size >= MaxReportedMessages) return;
  if (sentMessages.has(message)) return;
  if (Noise.test(message + (stack ?? ''))) return;
  sentMessages.add(message);
  callIgnoringResult('report_error', {
    p_message: message,
    p_stack: stack,
    p_platform: platformCode(),
    p_version: appVersion,
    p_url: pageAddress(),
  });
}

export function reportDevice(): void {
  callIgnoringResult('report_device', { p_platform: platformCode(), p_version: appVersion });
}

function textOf(value: unknown): string {
  try {
    return String(value);
  } catch {
    // e.g. an object without a prototype
    return Object.prototype.toString.call(value);
  }
}

function stackOf(value: unknown): string | null {
  const stack = value != null && typeof value === 'object' ? (value as { stack?: unknown }).stack : undefined;
  return typeof stack === 'string' ? stack : null;
}

function messageOf(value: unknown): string | null {
  const message = value != null && typeof value === 'object' ? (value as { message?: unknown }).message : undefined;
  return message == null ? null : textOf(message);
}

/** Reports an error value: its message when it has one, else its text form. */
export function reportCaught(error: unknown): void {
  reportError(messageOf(error) ?? textOf(error), stackOf(error));
}

export function installGlobalHandlers(): void {
  window.addEventListener('error', (event: ErrorEvent) => {
    reportError(event.message || textOf(event.error), stackOf(event.error));
  });
  window.addEventListener('unhandledrejection', (event: PromiseRejectionEvent) => {
    reportCaught(event.reason);
  });
}
