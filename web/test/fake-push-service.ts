// A push service on loopback for tests: it hands out subscriptions (keys made
// here, as a browser would make them), checks each push's VAPID token against
// the application server's public key, decrypts the message as the browser
// would (aes128gcm) and records it.
import { createDecipheriv, createECDH, createHmac, createPublicKey, randomBytes, verify } from 'node:crypto';
import { createServer, type IncomingMessage, type Server } from 'node:http';

export interface TestSubscription {
  endpoint: string;
  p256dh: string;
  auth: string;
}

export interface ReceivedPush {
  name: string;
  /** The decrypted text. */
  text: string;
  audience: string;
  ttl: string | null;
}

const b64url = (b: Buffer) => b.toString('base64url');
const hmac = (key: Buffer, data: Buffer) => createHmac('sha256', key).update(data).digest();

/** RFC 8291 decryption of one aes128gcm record. */
export function decryptPush(body: Buffer, uaPrivate: ReturnType<typeof createECDH>, auth: Buffer): string {
  const salt = body.subarray(0, 16);
  const idlen = body[20];
  const asPublic = body.subarray(21, 21 + idlen);
  const sealed = body.subarray(21 + idlen);
  const shared = uaPrivate.computeSecret(asPublic);
  const keyInfo = Buffer.concat([Buffer.from('WebPush: info\0'), uaPrivate.getPublicKey(), asPublic, Buffer.from([1])]);
  const ikm = hmac(hmac(auth, shared), keyInfo);
  const prk = hmac(salt, ikm);
  const cek = hmac(prk, Buffer.from('Content-Encoding: aes128gcm\0\x01')).subarray(0, 16);
  const nonce = hmac(prk, Buffer.from('Content-Encoding: nonce\0\x01')).subarray(0, 12);
  const decipher = createDecipheriv('aes-128-gcm', cek, nonce);
  decipher.setAuthTag(sealed.subarray(sealed.length - 16));
  const plain = Buffer.concat([decipher.update(sealed.subarray(0, sealed.length - 16)), decipher.final()]);
  let end = plain.length - 1;
  while (end >= 0 && plain[end] === 0) end--;
  if (plain[end] !== 2) throw new Error('not the last record');
  return plain.subarray(0, end).toString('utf8');
}

/** Checks "vapid t=<jwt>, k=<key>" and answers the token's audience. */
export function verifyVapid(header: string | undefined, publicKey: string, origin: string): string {
  const m = /^vapid t=([^,\s]+),\s*k=([A-Za-z0-9_-]+)$/.exec(header ?? '');
  if (!m) throw new Error(`no VAPID authorization: ${header}`);
  const [, token, k] = m;
  if (k !== publicKey) throw new Error('the token names another key than the one subscribed with');
  const [head, claims, sig] = token.split('.');
  const point = Buffer.from(k, 'base64url');
  const key = createPublicKey({
    key: { kty: 'EC', crv: 'P-256', x: b64url(point.subarray(1, 33)), y: b64url(point.subarray(33, 65)) },
    format: 'jwk',
  });
  const ok = verify(
    'sha256',
    Buffer.from(`${head}.${claims}`),
    { key, dsaEncoding: 'ieee-p1363' },
    Buffer.from(sig, 'base64url'),
  );
  if (!ok) throw new Error('the token does not verify');
  const header0 = JSON.parse(Buffer.from(head, 'base64url').toString());
  const c = JSON.parse(Buffer.from(claims, 'base64url').toString());
  if (header0.alg !== 'ES256') throw new Error('not ES256');
  if (c.aud !== origin) throw new Error(`audience ${c.aud} is not ${origin}`);
  const now = Date.now() / 1000;
  if (!(c.exp > now && c.exp <= now + 24 * 3600)) throw new Error('expiry out of range');
  if (!/^(mailto|https):/.test(c.sub ?? '')) throw new Error('no contact');
  return c.aud;
}

function readBody(req: IncomingMessage): Promise<Buffer> {
  return new Promise((resolve, reject) => {
    const chunks: Buffer[] = [];
    req.on('data', (c: Buffer) => chunks.push(c));
    req.on('end', () => resolve(Buffer.concat(chunks)));
    req.on('error', reject);
  });
}

export class FakePushService {
  readonly received: ReceivedPush[] = [];
  readonly errors: string[] = [];
  /** Status answered per subscription name; 201 when not set. */
  readonly statuses = new Map<string, number>();
  /** Called with each push that checked out, e.g. to hand it to a service worker. */
  onPush: (push: ReceivedPush) => void | Promise<void> = () => undefined;
  private readonly subs = new Map<string, { ecdh: ReturnType<typeof createECDH>; auth: Buffer }>();
  private server!: Server;
  origin = '';

  /** The application server's key the tokens must name (push_public_key). */
  constructor(private readonly vapidPublicKey: () => string | Promise<string>) {}

  async start(): Promise<void> {
    this.server = createServer((req, res) => {
      void this.handle(req).then(
        (status) => res.writeHead(status).end(),
        (err: Error) => {
          this.errors.push(err.message);
          res.writeHead(400).end();
        },
      );
    });
    await new Promise<void>((r) => this.server.listen(0, '127.0.0.1', r));
    const address = this.server.address() as { port: number };
    this.origin = `http://127.0.0.1:${address.port}`;
  }

  async stop(): Promise<void> {
    await new Promise((r) => this.server.close(r));
  }

  /** A new subscription at /push/<name>, its keys made here. */
  subscribe(name: string): TestSubscription {
    const ecdh = createECDH('prime256v1');
    ecdh.generateKeys();
    const auth = randomBytes(16);
    this.subs.set(name, { ecdh, auth });
    return { endpoint: `${this.origin}/push/${name}`, p256dh: b64url(ecdh.getPublicKey()), auth: b64url(auth) };
  }

  private async handle(req: IncomingMessage): Promise<number> {
    const name = /^\/push\/([\w-]+)$/.exec(req.url ?? '')?.[1];
    const sub = name ? this.subs.get(name) : undefined;
    if (req.method !== 'POST' || !name || !sub) return 404;
    const body = await readBody(req);
    if (req.headers['content-encoding'] !== 'aes128gcm') throw new Error('not aes128gcm');
    const audience = verifyVapid(req.headers.authorization, await this.vapidPublicKey(), this.origin);
    const text = decryptPush(body, sub.ecdh, sub.auth);
    const status = this.statuses.get(name) ?? 201;
    const push = { name, text, audience, ttl: (req.headers.ttl as string) ?? null };
    if (status < 300) {
      this.received.push(push);
      await this.onPush(push);
    }
    return status;
  }
}
