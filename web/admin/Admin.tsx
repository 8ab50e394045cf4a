import { useCallback, useEffect, useId, useMemo, useRef, useState } from 'react';
import { RefreshCw, X } from 'lucide-react';
import { backendClient } from '../backend/client';
import { useHeldFocus } from '../frame/focusTrap';
import type { AdminDashboardProps } from '../frame/topBarSlots';
import {
  formatAdminTime,
  formatCount,
  matchesSearch,
  platformLabel,
  platformRows,
  relativeTime,
  signupBars,
  type SignupRow,
} from './format';

export type AdminOverview = {
  users: number;
  confirmed: number;
  new_7d: number;
  new_30d: number;
  active_1d: number;
  active_7d: number;
  active_30d: number;
  errors_24h: number;
  signups: SignupRow[];
  platforms: Record<string, number>;
  lists: number;
  tasks: number;
  orgs: number;
};

export type AdminUser = {
  id: string;
  email: string;
  display_name: string | null;
  confirmed: boolean;
  created_at: string;
  last_seen: string | null;
  platforms: string[];
  lists: number;
  tasks: number;
  orgs: number;
};

export type AdminError = {
  id: number;
  message: string;
  created_at: string;
  email: string | null;
  platform: string | null;
  app_version: string | null;
  url: string | null;
  stack: string | null;
};

type Tab = 'overview' | 'users' | 'errors';
type Answer<T> = { data: T | null; error: { message: string } | null };

export interface StatTileProps {
  label: string;
  value: number;
  sub?: string;
  warn?: boolean;
}

export function StatTile({ label, value, sub, warn }: StatTileProps) {
  return (
    <div className={warn ? 'card tile warn' : 'card tile'}>
      <span className="muted-text">{label}</span>
      <strong>{formatCount(value)}</strong>
      {sub !== undefined && <span className="muted-text">{sub}</span>}
    </div>
  );
}

function Overview({ o }: { o: AdminOverview }) {
  const bars = useMemo(() => signupBars(o.signups ?? []), [o.signups]);
  const platforms = platformRows(o.platforms ?? {});
  return (
    <>
      <div className="tiles">
        <StatTile label="Χρήστες" value={o.users} sub={`${o.confirmed} επιβεβαιωμένοι`} />
        <StatTile label="Νέοι (7 μέρες)" value={o.new_7d} sub={`${o.new_30d} τις 30 μέρες`} />
        <StatTile
          label="Ενεργοί (7 μέρες)"
          value={o.active_7d}
          sub={`${o.active_1d} σήμερα · ${o.active_30d} τον μήνα`}
        />
        <StatTile label="Σφάλματα (24 ώρες)" value={o.errors_24h} warn={o.errors_24h > 0} />
      </div>
      <section className="card">
        <h2>Εγγραφές τις τελευταίες 30 μέρες</h2>
        <div className="bars" role="img" aria-label="Εγγραφές ανά ημέρα">
          {bars.map((b) => (
            <div key={b.day} className="bar" style={{ height: `${b.percent}%` }} title={b.label} />
          ))}
        </div>
      </section>
      <div className="admin-cols">
        <section className="card">
          <h2>Εφαρμογές σε χρήση</h2>
          {platforms.length === 0 ? (
            <p className="muted-text">Δεν υπάρχουν ακόμα δεδομένα. Γεμίζει καθώς οι χρήστες ανοίγουν την εφαρμογή.</p>
          ) : (
            <div className="kv">
              {platforms.map(([code, n]) => (
                <PlatformLine key={code} label={platformLabel(code)} n={n} />
              ))}
            </div>
          )}
        </section>
        <section className="card">
          <h2>Περιεχόμενο</h2>
          <div className="kv">
            <span>Λίστες</span>
            <span>{o.lists}</span>
            <span>Εργασίες</span>
            <span>{o.tasks}</span>
            <span>Οργανισμοί</span>
            <span>{o.orgs}</span>
          </div>
        </section>
      </div>
    </>
  );
}

function PlatformLine({ label, n }: { label: string; n: number }) {
  return (
    <>
      <span>{label}</span>
      <span>{n}</span>
    </>
  );
}

function Users({ users }: { users: AdminUser[] }) {
  const [search, setSearch] = useState('');
  const shown = users.filter((u) => matchesSearch(u, search));
  return (
    <>
      <input
        className="input admin-search"
        type="search"
        placeholder="Αναζήτηση με email ή όνομα"
        value={search}
        onChange={(e) => setSearch(e.target.value)}
      />
      <div className="table-wrap">
        <table className="admin-table">
          <thead>
            <tr>
              <th>Email</th>
              <th>Εγγραφή</th>
              <th>Τελευταία χρήση</th>
              <th>Εφαρμογές</th>
              <th>Λίστες / Εργασίες</th>
            </tr>
          </thead>
          <tbody>
            {shown.map((u) => (
              <tr key={u.id}>
                <td>
                  <strong>{u.email}</strong>
                  {!u.confirmed && <span className="tag"> ανεπιβεβαίωτο</span>}
                  {u.display_name && <div className="muted-text">{u.display_name}</div>}
                </td>
                <td>{formatAdminTime(u.created_at)}</td>
                <td>{relativeTime(u.last_seen)}</td>
                <td>{u.platforms.length > 0 ? u.platforms.map(platformLabel).join(', ') : '—'}</td>
                <td>
                  {u.lists} / {u.tasks}
                  {u.orgs > 0 && <div className="muted-text">{u.orgs} οργανισμοί</div>}
                </td>
              </tr>
            ))}
          </tbody>
        </table>
      </div>
    </>
  );
}

function Errors({ errors }: { errors: AdminError[] }) {
  if (errors.length === 0) return <p className="muted-text">Κανένα σφάλμα. 🎉</p>;
  return (
    <>
      {errors.map((e) => (
        <details key={e.id} className="card err-item">
          <summary>
            <strong>{e.message}</strong>
            <div className="muted-text">
              {formatAdminTime(e.created_at)} · {e.email ?? 'επισκέπτης'} ·{' '}
              {e.platform ? platformLabel(e.platform) : ''} {e.app_version ?? ''}
            </div>
          </summary>
          {e.url && <p>Σελίδα: {e.url}</p>}
          {e.stack && <pre>{e.stack}</pre>}
        </details>
      ))}
    </>
  );
}

export function AdminDashboard({ onClose }: AdminDashboardProps) {
  const [tab, setTab] = useState<Tab>('overview');
  const [overview, setOverview] = useState<AdminOverview | null>(null);
  const [users, setUsers] = useState<AdminUser[]>([]);
  const [errors, setErrors] = useState<AdminError[]>([]);
  const [error, setError] = useState<string | null>(null);
  const [loading, setLoading] = useState(false);
  const screenRef = useRef<HTMLDivElement>(null);
  const titleId = useId();
  const onKeyDown = useHeldFocus(screenRef, onClose);

  const load = useCallback(async () => {
    setLoading(true);
    setError(null);
    const [o, u, e] = (await Promise.all([
      backendClient.rpc('admin_overview'),
      backendClient.rpc('admin_users', { p_search: null }),
      backendClient.rpc('admin_errors', { p_limit: 200 }),
    ])) as [Answer<AdminOverview>, Answer<AdminUser[]>, Answer<AdminError[]>];
    const failed = [o, u, e].find((a) => a.error);
    if (failed?.error) setError(failed.error.message);
    if (!o.error) setOverview(o.data);
    if (!u.error) setUsers(u.data ?? []);
    if (!e.error) setErrors(e.data ?? []);
    setLoading(false);
  }, []);

  useEffect(() => {
    void load();
  }, [load]);

  const tabButton = (id: Tab, label: string) => (
    <button type="button" className="ghost small" aria-pressed={tab === id} onClick={() => setTab(id)}>
      {label}
    </button>
  );

  return (
    // Over the whole window and in Greek: it holds Tab and closes on Escape like a dialog.
    <div
      ref={screenRef}
      className="admin"
      role="dialog"
      aria-modal="true"
      aria-labelledby={titleId}
      lang="el"
      tabIndex={-1}
      onKeyDown={onKeyDown}
    >
      <div className="admin-head">
        <h1 id={titleId}>Quillet · Διαχείριση</h1>
        <nav className="admin-tabs">
          {tabButton('overview', 'Επισκόπηση')}
          {tabButton('users', `Χρήστες (${users.length})`)}
          {tabButton('errors', `Σφάλματα (${errors.length})`)}
        </nav>
        <div className="admin-tools">
          <button
            type="button"
            className="icon-btn"
            aria-label="Ανανέωση"
            title="Ανανέωση"
            disabled={loading}
            onClick={() => void load()}
          >
            <RefreshCw size={18} aria-hidden="true" className={loading ? 'spin' : undefined} />
          </button>
          <button type="button" className="icon-btn" aria-label="Κλείσιμο" onClick={onClose}>
            <X size={18} aria-hidden="true" />
          </button>
        </div>
      </div>
      <div className="admin-body">
        {error && (
          <p className="admin-err" role="alert">
            {error}
          </p>
        )}
        {tab === 'overview' && overview && <Overview o={overview} />}
        {tab === 'users' && <Users users={users} />}
        {tab === 'errors' && <Errors errors={errors} />}
      </div>
    </div>
  );
}

export default AdminDashboard;
