/** What the client library answers as `error`: a message and a code, both text. */
export interface BackendErrorLike {
  message?: string;
  code?: string;
  /** The HTTP status of the answer, where the caller kept it. */
  status?: number;
}

/** A backend answer's error, raised so that callers can show its message. */
export class BackendError extends Error {
  readonly code: string;
  readonly status: number | undefined;
  constructor(error: BackendErrorLike) {
    super(error.message || 'The server did not answer');
    this.name = 'BackendError';
    this.code = error.code ?? '';
    this.status = error.status;
  }
}

const RejectionCodes = new Set(['23505', 'P0001', '23503']);

/**
 * A change the server refuses for good (row-level security, a unique or
 * foreign-key violation, an exception raised on the server), as opposed to a
 * failure that a later sync may get past.
 */
export function isRejection(error: BackendErrorLike): boolean {
  if (refusesSession(error)) return false;
  return mentionsRowSecurity(error) || RejectionCodes.has(error.code ?? '');
}

function mentionsRowSecurity(error: BackendErrorLike): boolean {
  return /row-level security/i.test(error.message ?? '');
}

/**
 * The service refused the sign-in the request was made with rather than the
 * change: no valid sign-in (401), a session that no longer exists, or an
 * account that is gone (the insufficient-privilege refusal that is not a
 * row-level security policy). Such a change is kept for the next sign-in.
 */
export function refusesSession(error: BackendErrorLike): boolean {
  if (error.status === 401 || error.code === 'session_not_found') return true;
  return error.code === '42501' && !mentionsRowSecurity(error);
}
