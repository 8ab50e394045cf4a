import { Component, type ErrorInfo, type ReactNode } from 'react';
import { reportCaught } from './reports';

interface Props {
  children?: ReactNode;
}

interface State {
  failed: boolean;
}

// The boundary around the whole root screen. Once it has failed only a
// reload brings the page back; the stored state is left untouched.
export class CrashScreen extends Component<Props, State> {
  state: State = { failed: false };

  static getDerivedStateFromError(): State {
    return { failed: true };
  }

  componentDidCatch(error: unknown, _info: ErrorInfo): void {
    reportCaught(error);
  }

  render(): ReactNode {
    if (!this.state.failed) return this.props.children;
    return (
      <div className="crash">
        <h1>Something went wrong</h1>
        <p>Your tasks are safe. We have been notified and will fix it.</p>
        <button type="button" className="primary" onClick={() => location.reload()}>
          Reload Quillet
        </button>
      </div>
    );
  }
}
