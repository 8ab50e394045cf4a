import type { SupabaseClient } from '@supabase/supabase-js';
import { createBackendClient } from './createBackendClient';
import { isShell as shellIsPresent } from '../shell/core';

// The local backend service and its publishable key (the gateway's default,
// backend/gateway/config.cpp). A build for another service sets
// VITE_BACKEND_URL and VITE_BACKEND_KEY. The key is a public client key, not a
// user secret.
const LocalBackendUrl = 'http://127.0.0.1:54321';
const LocalPublishableKey = 'sb_publishable_quillet_local_dev_key';

export const backendUrl: string = import.meta.env.VITE_BACKEND_URL || LocalBackendUrl;
export const backendKey: string = import.meta.env.VITE_BACKEND_KEY || LocalPublishableKey;

// The shell installs its bridge before any page script runs, so one look at
// module load settles the mode for the page's life.
export const isShell: boolean = shellIsPresent();

export const isMobileShell: boolean =
  isShell && typeof navigator !== 'undefined' && /Android|iPhone|iPad/i.test(navigator.userAgent);

/** The one client for the page's life. */
export const backendClient: SupabaseClient = createBackendClient(backendUrl, backendKey, isShell);
