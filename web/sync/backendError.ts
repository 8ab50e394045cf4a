/** What the client library answers as `error`: a message and a code, both text. */
export interface BackendErrorLike {
  message?: string;
  code?: string;
}

/** A backend answer's error, raised so that callers can show its message. */
export class BackendError extends Error {
  readonly code: string;
  constructor(error: BackendErrorLike) {
    super(error.message || 'The server did not answer');
    this.name = 'BackendError';
    this.code = error.code ?? '';
  }
}

const RejectionCodes = new Set(['23505', 'P0001', '23503']);

/**
 * A change the server refuses for good (row-level security, a unique or
 * foreign-key violation, an exception raised on the server), as opposed to a
 * failure that a later sync may get past.
 */
export function isRejection(error: BackendErrorLike): boolean {
  return /row-level security/i.test(error.message ?? '') || RejectionCodes.has(error.code ?? '');
}
