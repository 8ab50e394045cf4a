// The list a store without any list gets at start-up, so that there is
// somewhere to add a task.
import type { AppState } from './types';

export const DefaultListName = 'Tasks';

/**
 * The id of the signed-out store's default list while it is still as the
 * start-up made it (the first list, its name, place and look unchanged, not
 * deleted) and holds no task, deleted ones included; null otherwise. Such a
 * list carries nothing of the user's.
 */
export function untouchedDefaultList(state: AppState): string | null {
  const first = Object.values(state.lists)[0];
  if (
    !first ||
    first.name !== DefaultListName ||
    first.org_id !== null ||
    first.color !== null ||
    first.icon !== null ||
    first.position !== 1 ||
    first.deleted_at !== null
  )
    return null;
  for (const id in state.tasks) if (state.tasks[id].list_id === first.id) return null;
  return first.id;
}
