// Test-only page (never part of the shipped build): the app frame with its
// inputs in the test's hands (signed-in e-mail, store flags), a lazily loaded
// screen whose module the test can let through or block, and the pickers.
import { useState } from 'react';
import { createRoot } from 'react-dom/client';
import { Bell, CalendarDays, Repeat } from 'lucide-react';
import { AppLayout } from '../AppLayout';
import { CrashScreen } from '../CrashScreen';
import { lazyScreen } from '../lazyScreen';
import { setSignedInEmail } from '../../account/view';
import { getState, setState } from '../../store';
import { Avatar } from '../Avatar';
import { installAccounts } from '../../compose';
import { layoutScreens, topBar } from '../../screens';
import { DueDatePicker, ReminderPicker, RepeatPicker, Select } from '../../tasks/pickers';

const Probe = lazyScreen(
  () => import('./ProbeScreen'),
  (m) => m.ProbeScreen,
);

function ProbeOpener() {
  const [open, setOpen] = useState(false);
  return (
    <div style={{ position: 'fixed', left: 8, bottom: 8 }}>
      <button type="button" className="ghost small" onClick={() => setOpen(true)}>
        Open probe screen
      </button>
      {open && <Probe onClose={() => setOpen(false)} />}
    </div>
  );
}

function Pickers() {
  const [due, setDue] = useState<string | null>(null);
  const [remind, setRemind] = useState<string | null>(new URLSearchParams(location.search).get('remind'));
  const [repeat, setRepeat] = useState<string | null>(null);
  const [person, setPerson] = useState('');
  const people = [
    { value: '', label: 'Nobody' },
    { value: 'u1', label: 'Ada Lovelace', icon: <Avatar name="Ada Lovelace" size={20} /> },
    { value: 'u2', label: 'Grace Hopper', icon: <Avatar name="Grace Hopper" size={20} /> },
  ];
  return (
    <main className="main" style={{ maxWidth: 420, overflow: 'visible' }}>
      <h1>Pickers</h1>
      <div className="card">
        <ReminderPicker value={remind} onChange={setRemind} icon={<Bell size={18} />} />
        <DueDatePicker value={due} onChange={setDue} icon={<CalendarDays size={18} />} />
        <div className="field-row">
          <Repeat size={18} aria-hidden="true" />
          <RepeatPicker value={repeat} onChange={setRepeat} />
        </div>
        <div className="field-row">
          <Select label="Assignee" placeholder="Assign to" value={person} options={people} onChange={setPerson} />
        </div>
      </div>
      <dl>
        <dt>due</dt>
        <dd data-testid="due">{String(due)}</dd>
        <dt>remind</dt>
        <dd data-testid="remind">{String(remind)}</dd>
        <dt>repeat</dt>
        <dd data-testid="repeat">{String(repeat)}</dd>
        <dt>person</dt>
        <dd data-testid="person">{person}</dd>
      </dl>
    </main>
  );
}

installAccounts();

// The test drives the frame's inputs through these.
Object.assign(window, { fixture: { setSignedInEmail, setState, getState } });

const screen = new URLSearchParams(location.search).get('screen');
createRoot(document.getElementById('root')!).render(
  <CrashScreen>
    {screen === 'pickers' ? (
      <Pickers />
    ) : (
      <>
        <AppLayout screens={layoutScreens} topBar={topBar} />
        <ProbeOpener />
      </>
    )}
  </CrashScreen>,
);
