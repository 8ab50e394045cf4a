import { useEffect, useId, useRef, useState, type FormEvent } from 'react';
import { CheckCheck, X } from 'lucide-react';
import { backendClient, isShell } from '../backend/client';
import { useHeldFocus } from '../frame/focusTrap';
import type { AuthScreenProps } from '../frame/topBarSlots';
import { runSignInSequence } from './index';
import {
  EmailPattern,
  failureText,
  getProviderSettings,
  requestPasswordReset,
  signInWithProvider,
  type Provider,
  type ProviderSettings,
} from './providers';
import { GoogleMark, MicrosoftMark } from './ProviderMarks';

type Mode = 'in' | 'up';

interface Message {
  text: string;
  ok: boolean;
}

/** The full-window sign-in and sign-up screen. */
export function AuthScreen({ onClose, onSignedIn, initialEmail = '', forgot = false, notice = null }: AuthScreenProps) {
  const [mode, setMode] = useState<Mode>('in');
  const [email, setEmail] = useState(initialEmail);
  const [password, setPassword] = useState('');
  const [message, setMessage] = useState<Message | null>(notice ? { text: notice, ok: false } : null);
  const [busy, setBusy] = useState(false);
  const [providers, setProviders] = useState<ProviderSettings>({ azure: false, google: false });
  const screenRef = useRef<HTMLDivElement>(null);
  const titleId = useId();
  const onKeyDown = useHeldFocus(screenRef, onClose);

  useEffect(() => {
    let open = true;
    void getProviderSettings().then((settings) => {
      if (open) setProviders(settings);
    });
    return () => {
      open = false;
    };
  }, []);

  const switchTo = (next: Mode) => {
    setMode(next);
    setMessage(null);
  };

  const withProvider = async (provider: Provider) => {
    setMessage(null);
    setBusy(true);
    try {
      await signInWithProvider(provider);
      if (!isShell) return; // the page is leaving for the provider
      setMessage({ text: 'Finish signing in in your browser. Quillet will continue automatically.', ok: true });
    } catch (failure) {
      setMessage({ text: failureText(failure), ok: false });
    }
    setBusy(false);
  };

  const forgotPassword = async () => {
    setMessage(null);
    if (!EmailPattern.test(email)) {
      setMessage({ text: 'Enter your email above first.', ok: false });
      return;
    }
    setBusy(true);
    try {
      const outcome = await requestPasswordReset(email);
      setMessage({
        text:
          outcome === 'browser'
            ? 'Continue in your browser to reset your password.'
            : 'We sent you an email with a link to set a new password.',
        ok: true,
      });
    } catch (failure) {
      setMessage({ text: failureText(failure), ok: false });
    } finally {
      setBusy(false);
    }
  };

  const submit = async (event: FormEvent) => {
    event.preventDefault();
    setMessage(null);
    setBusy(true);
    try {
      const answer =
        mode === 'in'
          ? await backendClient.auth.signInWithPassword({ email, password })
          : await backendClient.auth.signUp({
              email,
              password,
              options: isShell ? {} : { emailRedirectTo: location.origin },
            });
      if (answer.error) {
        setMessage({ text: answer.error.message, ok: false });
        return;
      }
      const session = answer.data.session;
      if (!session) {
        setMessage({ text: 'Check your inbox to confirm your email, then sign in.', ok: true });
        return;
      }
      await runSignInSequence(session.user.id);
      onSignedIn(answer.data.user?.email || email);
    } finally {
      // A thrown failure ends busy without a message and goes on to the
      // page's error reporting.
      setBusy(false);
    }
  };

  const anyProvider = providers.google || providers.azure;

  return (
    // Over the whole window, so it holds Tab and closes on Escape like a dialog.
    <div
      ref={screenRef}
      className="auth-screen"
      role="dialog"
      aria-modal="true"
      aria-labelledby={titleId}
      tabIndex={-1}
      onKeyDown={onKeyDown}
    >
      <button type="button" className="icon-btn auth-close" aria-label="Close" onClick={onClose}>
        <X size={20} aria-hidden="true" />
      </button>
      <div className="auth-card">
        <div className="auth-logo">
          <CheckCheck size={26} strokeWidth={2.6} aria-hidden="true" />
        </div>
        <h1 id={titleId}>{mode === 'in' ? 'Welcome back' : 'Create your account'}</h1>
        <p className="auth-sub">
          {mode === 'in'
            ? 'Sign in to sync your tasks across all your devices.'
            : 'Share lists, assign tasks and work together as a team.'}
        </p>
        <div className="segmented">
          <button type="button" className={mode === 'in' ? 'on' : undefined} onClick={() => switchTo('in')}>
            Sign in
          </button>
          <button type="button" className={mode === 'up' ? 'on' : undefined} onClick={() => switchTo('up')}>
            Create account
          </button>
        </div>
        {anyProvider && (
          <>
            {providers.google && (
              <button type="button" className="oauth-btn" disabled={busy} onClick={() => void withProvider('google')}>
                <GoogleMark /> Continue with Google
              </button>
            )}
            {providers.azure && (
              <button type="button" className="oauth-btn" disabled={busy} onClick={() => void withProvider('azure')}>
                <MicrosoftMark /> Continue with Microsoft
              </button>
            )}
            <div className="divider-text">or with email</div>
          </>
        )}
        <form className="auth-form" onSubmit={(event) => void submit(event)}>
          <label>
            <span className="label">Email</span>
            <input
              className="input lg"
              type="email"
              required
              autoComplete="email"
              placeholder="you@example.com"
              autoFocus
              value={email}
              onChange={(event) => setEmail(event.target.value)}
            />
          </label>
          <label>
            <span className="label">Password</span>
            <input
              className="input lg"
              type="password"
              required
              minLength={8}
              autoComplete={mode === 'in' ? 'current-password' : 'new-password'}
              placeholder={mode === 'in' ? 'Your password' : 'At least 8 characters'}
              value={password}
              onChange={(event) => setPassword(event.target.value)}
            />
          </label>
          {mode === 'in' && (
            <button
              type="button"
              className={forgot ? 'link-btn hint' : 'link-btn'}
              disabled={busy}
              onClick={() => void forgotPassword()}
            >
              Forgot password?
            </button>
          )}
          {message && (
            <div className={message.ok ? 'notice' : 'error'} role={message.ok ? 'status' : 'alert'}>
              {message.text}
            </div>
          )}
          <button type="submit" className="primary lg" disabled={busy}>
            {busy ? 'Please wait…' : mode === 'in' ? 'Sign in' : 'Create account'}
          </button>
        </form>
        <p className="auth-foot">Your tasks stay on this device until you sign in.</p>
      </div>
    </div>
  );
}
