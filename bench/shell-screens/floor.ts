// The floor of the title keystroke in the shell, put into the app's own page
// by the benchmark: the store's write alone. A store of its own over the same
// local storage and key (the origin's quota holds one copy of a large state,
// not two), a bare text area whose every input is the same title change as
// the app's, and the app hidden meanwhile, so the frame after a key paints
// what the floor's page paints in Chromium: one text area.
import { RecordOperations } from '../../web/store/records';
import { STATE_KEY, Store } from '../../web/store/store';

const storage = {
  getItem: (key: string) => localStorage.getItem(key),
  setItem: (key: string, value: string) => localStorage.setItem(key, value),
  removeItem: (key: string) => localStorage.removeItem(key),
};

let operations: RecordOperations | null = null;
let field: HTMLTextAreaElement | null = null;
// The app's stored text while the floor types: put back afterwards, so the
// app's next write finds its own text and merges nothing.
let appText: string | null = null;

function begin(): void {
  appText = localStorage.getItem(STATE_KEY);
  if (!operations) operations = new RecordOperations(new Store(storage));
  else operations.store.reload();
  const ops = operations;
  // The first open task of List 1, as in the floor's page in Chromium.
  const task = Object.values(ops.store.getState().tasks).find((t) => t.list_id.endsWith('0') && !t.completed_at)!;
  // One write before the keys: a store's first write merges the stored copy.
  ops.updateTask(task.id, { title: task.title });
  field = document.createElement('textarea');
  field.className = 'bench-floor';
  field.value = task.title;
  const area = field;
  area.addEventListener('input', () => ops.updateTask(task.id, { title: area.value }));
  document.getElementById('root')!.style.display = 'none';
  document.body.append(area);
}

function end(): void {
  field?.remove();
  field = null;
  if (appText !== null) localStorage.setItem(STATE_KEY, appText);
  document.getElementById('root')!.style.display = '';
}

(window as unknown as { quilletFloor: unknown }).quilletFloor = { begin, end };
