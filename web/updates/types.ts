/** The result of one update check. */
export type UpdateCheckResult =
  | { kind: 'current'; version: string }
  | { kind: 'reload'; version: string }
  | { kind: 'download'; version: string; url: string }
  | { kind: 'error' };
