import type { SupabaseClient } from '@supabase/supabase-js';
import { createBackendClient, savedUserIn, signInStorageKey } from './createBackendClient';
import { isShell as shellIsPresent } from '../shell/core';
import { LocalBackendUrl, LocalPublishableKey } from './local';

// The local backend service by default; a build for another service sets
// VITE_BACKEND_URL and VITE_BACKEND_KEY.
export const backendUrl: string = import.meta.env.VITE_BACKEND_URL || LocalBackendUrl;
export const backendKey: string = import.meta.env.VITE_BACKEND_KEY || LocalPublishableKey;

// The shell installs its bridge before any page script runs, so one look at
// module load settles the mode for the page's life.
export const isShell: boolean = shellIsPresent();

export const isMobileShell: boolean =
  isShell && typeof navigator !== 'undefined' && /Android|iPhone|iPad/i.test(navigator.userAgent);

/** The one client for the page's life. */
export const backendClient: SupabaseClient = createBackendClient(backendUrl, backendKey, isShell);

/** The user of the sign-in the client has saved on this origin (shared by its windows), or null. */
export const savedSignInUser = (): string | null => savedUserIn(globalThis.localStorage, signInStorageKey(backendUrl));
