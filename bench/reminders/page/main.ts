// Bench-only page: the reminder poll over a state the benchmark builds.
import { FiredReminders } from '../../../web/reminders/fired';
import { makePollReminders } from '../../../web/reminders/poll';

(window as unknown as Record<string, unknown>).reminders = { FiredReminders, makePollReminders };
document.title = 'ready';
