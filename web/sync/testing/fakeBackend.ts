// A stand-in for the backend client's table calls, with a tiny server behind
// it: rows by table, the update-by-id / insert / select-after-bound calls the
// sync engine makes, a log of every request, and hooks to fail a request or to
// act while one is under way.
import type { BackendErrorLike } from '../backendError';
import type { ChangeChannel, SyncClient } from '../client';

export type Op = 'update' | 'insert' | 'select';

export interface Request {
  table: string;
  op: Op;
  id?: string;
  body?: Record<string, unknown>;
  columns?: string;
  after?: string;
}

type Row = Record<string, unknown> & { id?: string };
type Answer = { data: unknown; error: BackendErrorLike | null };

export class FakeBackend {
  rows = new Map<string, Row[]>();
  log: Request[] = [];
  /** Answer a request with this error instead of serving it. */
  failWith: (req: Request) => BackendErrorLike | undefined = () => undefined;
  /** Runs while a request is under way, before it is answered. */
  during: (req: Request) => void | Promise<void> = () => undefined;
  /** What the service's clock reads (`service_time`); unset, the procedure is missing. */
  serviceTime: string | null = null;
  channels: string[] = [];
  /** Change-event handlers subscribed on the realtime channel. */
  realtime: Array<() => void> = [];
  /** Status handlers of the channel's joins, called as the client library would. */
  joinStatus: Array<(status: string) => void> = [];

  reset(): void {
    this.rows = new Map();
    this.log = [];
    this.failWith = () => undefined;
    this.during = () => undefined;
    this.channels = [];
    this.realtime = [];
    this.joinStatus = [];
    this.serviceTime = null;
  }

  table(name: string): Row[] {
    if (!this.rows.has(name)) this.rows.set(name, []);
    return this.rows.get(name)!;
  }

  /** Short form of the log: "update tasks A", "select lists". */
  calls(): string[] {
    return this.log.map((r) => [r.op, r.table, r.id].filter(Boolean).join(' '));
  }

  private async answer(req: Request): Promise<Answer> {
    this.log.push(req);
    await this.during(req);
    const failure = this.failWith(req);
    if (failure) {
      // The client library gives the HTTP status beside the error.
      const { status, ...error } = failure;
      return { data: null, error, ...(status !== undefined && { status }) };
    }
    const rows = this.table(req.table);
    switch (req.op) {
      case 'update': {
        const i = rows.findIndex((r) => r.id === req.id);
        if (i < 0) return { data: [], error: null };
        rows[i] = { ...rows[i], ...req.body };
        return { data: [{ id: req.id }], error: null };
      }
      case 'insert':
        if (rows.some((r) => r.id === req.body!.id)) {
          return { data: null, error: { code: '23505', message: 'duplicate key value violates unique constraint' } };
        }
        rows.push({ ...req.body });
        return { data: null, error: null };
      case 'select': {
        const cols = req.columns === '*' ? null : req.columns!.split(',');
        return {
          data: rows
            .filter((r) => req.after === undefined || String(r.updated_at) > req.after)
            .map((r) => (cols ? Object.fromEntries(cols.map((c) => [c, r[c]])) : { ...r })),
          error: null,
        };
      }
    }
  }

  /** The subset of the client the sync engine uses. */
  client(): SyncClient {
    const fake = this;
    // Sent when awaited, as the client library's query builders are.
    const lazy = (req: Request): PromiseLike<Answer> => ({
      then: (ok, bad) => fake.answer(req).then(ok, bad),
    });
    return {
      from(table: string) {
        return {
          update(body: Record<string, unknown>) {
            return {
              eq: (_col: string, id: string) => ({
                select: (columns: string) => lazy({ table, op: 'update', id, body, columns }),
              }),
            };
          },
          insert(body: Record<string, unknown>) {
            return lazy({ table, op: 'insert', id: body.id as string, body });
          },
          select(columns: string) {
            const req: Request = { table, op: 'select', columns };
            return Object.assign(lazy(req), { gt: (_col: string, after: string) => lazy({ ...req, after }) });
          },
        };
      },
      rpc() {
        const answer: Answer =
          fake.serviceTime === null
            ? { data: null, error: { code: 'PGRST202', message: 'Could not find the function public.service_time' } }
            : { data: fake.serviceTime, error: null };
        return Promise.resolve(answer);
      },
      channel(name: string) {
        fake.channels.push(name);
        const channel: ChangeChannel = {
          on: (_type, _filter, handler) => {
            fake.realtime.push(handler);
            return channel;
          },
          subscribe: (onStatus) => {
            if (onStatus) fake.joinStatus.push(onStatus);
            return channel;
          },
        };
        return channel;
      },
    };
  }
}
