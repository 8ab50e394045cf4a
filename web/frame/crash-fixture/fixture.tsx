// Test-only page (never part of the shipped build): the crash screen around a
// page that can fail while rendering, fail to load a lazy module, or throw
// from an event handler.
import '@fontsource-variable/inter/wght.css';
import '../styles.css';
import { lazy, Suspense, useState } from 'react';
import { createRoot } from 'react-dom/client';
import { CrashScreen } from '../CrashScreen';
import { installGlobalHandlers } from '../reports';

function Broken(): never {
  throw new Error('render exploded');
}

const Missing = lazy(() => import(/* @vite-ignore */ `./missing-${Date.now()}.js`));

function Page() {
  const [mode, setMode] = useState<'fine' | 'broken' | 'missing'>('fine');
  return (
    <main>
      <h1>Fixture page</h1>
      <button type="button" onClick={() => setMode('broken')}>
        Break rendering
      </button>
      <button type="button" onClick={() => setMode('missing')}>
        Load a missing screen
      </button>
      <button
        type="button"
        onClick={() => {
          throw new Error('handler exploded');
        }}
      >
        Throw in a handler
      </button>
      {mode === 'broken' && <Broken />}
      {mode === 'missing' && (
        <Suspense fallback={null}>
          <Missing />
        </Suspense>
      )}
    </main>
  );
}

installGlobalHandlers();
createRoot(document.getElementById('root')!).render(
  <CrashScreen>
    <Page />
  </CrashScreen>,
);
