import type { SupabaseClient } from '@supabase/supabase-js';
import { backendClient } from '../backend/client';
import { LocalUserId, getState } from '../store';
import { SignInToShare } from './CollaborationOps';

export { SignInToShare };

/** The backend client for operations that need a signed-in store; signed out they fail first. */
export function requireBackend(): SupabaseClient {
  if (getState().userId === LocalUserId) throw new Error(SignInToShare);
  return backendClient;
}
