// The page's side of the backend in browser tests: the bundle calls the
// address compiled into it, and each browser context forwards those calls
// (HTTP and the realtime socket) to the test's gateway, noting what went by.
import type { BrowserContext } from 'playwright-core';
import WebSocket from 'ws';
import { LocalBackendUrl as CompiledBackend } from '../../backend/local';

const CompiledBackendWs = CompiledBackend.replace(/^http/, 'ws');

/** What went between the page and the backend. */
export class Traffic {
  /** "METHOD /path" of every HTTP request, in order. */
  requests: string[] = [];
  /** The topics of every realtime channel join the page sent. */
  joins: string[] = [];
  /** The topics of the joins the service accepted, which the page's client reports as subscribed. */
  joined: string[] = [];
  /** While set, the page's realtime frames wait here before going on to the service. */
  held: Promise<void> | null = null;
  private readonly pendingJoins = new Map<string, string>();

  count(pattern: RegExp): number {
    return this.requests.filter((r) => pattern.test(r)).length;
  }

  /** Holds the page's realtime frames (its joins among them) until the returned function is called. */
  holdRealtime(): () => void {
    let release = () => undefined as void;
    this.held = new Promise((resolve) => (release = resolve));
    return () => {
      this.held = null;
      release();
    };
  }

  noteSent(message: string): void {
    const frame = readFrame(message);
    if (frame?.event !== 'phx_join') return;
    this.joins.push(frame.topic);
    this.pendingJoins.set(frame.ref, frame.topic);
  }

  noteReceived(message: string): void {
    const frame = readFrame(message);
    if (frame?.event !== 'phx_reply' || !this.pendingJoins.has(frame.ref)) return;
    const topic = this.pendingJoins.get(frame.ref)!;
    this.pendingJoins.delete(frame.ref);
    if ((frame.payload as { status?: unknown } | null)?.status === 'ok') this.joined.push(topic);
  }
}

interface Frame {
  ref: string;
  topic: string;
  event: string;
  payload: unknown;
}

function readFrame(message: string): Frame | null {
  try {
    const frame = JSON.parse(message) as Record<string, unknown> | unknown[];
    // Both frame shapes of the realtime protocol: object and array.
    const [ref, topic, event, payload] = Array.isArray(frame)
      ? [frame[1], frame[2], frame[3], frame[4]]
      : [frame.ref, frame.topic, frame.event, frame.payload];
    return { ref: String(ref), topic: String(topic), event: String(event), payload };
  } catch {
    return null; // not JSON: passed on as it is
  }
}

/** Sends the context's calls to the compiled backend address to the gateway at `target`. */
export async function forwardBackend(context: BrowserContext, traffic: Traffic, target: string): Promise<void> {
  await context.route(`${CompiledBackend}/**`, async (route) => {
    const request = route.request();
    const url = target + request.url().slice(CompiledBackend.length);
    const { pathname, search } = new URL(url);
    traffic.requests.push(`${request.method()} ${pathname}${search}`);
    try {
      // Redirects (the provider pages) go back to the browser to follow.
      const response = await route.fetch({ url, maxRedirects: 0 });
      await route.fulfill({ response });
    } catch {
      // The page or context went away while the answer was on its way.
      await route.abort().catch(() => undefined);
    }
  });
  // The browser's side of a realtime socket is bridged to a socket of our
  // own to the gateway: the library connects only to the address it was given.
  await context.routeWebSocket(`${CompiledBackendWs}/**`, (socket) => {
    const upstream = new WebSocket(target.replace(/^http/, 'ws') + socket.url().slice(CompiledBackendWs.length));
    const waiting: Array<string | Buffer> = [];
    upstream.on('open', () => waiting.splice(0).forEach((m) => upstream.send(m)));
    upstream.on('message', (data, binary) => {
      if (binary) return socket.send(data as Buffer);
      traffic.noteReceived(data.toString());
      socket.send(data.toString());
    });
    upstream.on(
      'close',
      (code, reason) => void socket.close({ code: code === 1005 ? undefined : code, reason: reason.toString() }),
    );
    upstream.on('error', () => void socket.close());
    socket.onClose(() => upstream.close());
    // One chain keeps the page's frames in order, also while they are held.
    let sending = Promise.resolve();
    socket.onMessage((message) => {
      if (typeof message === 'string') traffic.noteSent(message);
      const held = traffic.held;
      sending = sending.then(async () => {
        await held;
        if (upstream.readyState === WebSocket.OPEN) upstream.send(message);
        else if (upstream.readyState === WebSocket.CONNECTING) waiting.push(message);
      });
    });
  });
}
