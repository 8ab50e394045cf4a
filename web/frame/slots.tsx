// The contents of the layout's regions, and what the layout hands each one.
// The lists-and-tasks screens and the collaboration screens take their places
// here; until a screen lands its region stays empty. Screens not needed at
// start are wrapped in `lazyScreen` so that they arrive as separate modules.
import { lazyScreen } from './lazyScreen';
import type { Selection } from './selection';

export interface SidebarProps {
  sel: Selection;
  /** Select a view, list or organisation; clears the selected task and closes the drawer. */
  onSelect(sel: Selection): void;
  /** Select the list and open its share dialog. */
  onShare(listId: string): void;
}

export interface TaskListPaneProps {
  sel: Selection;
  selectedTask: string | null;
  onSelectTask(id: string | null): void;
  onShare(listId: string): void;
}

export interface TaskDetailProps {
  id: string;
  onClose(): void;
}

export interface OrgPanelProps {
  orgId: string;
  onOpenList(listId: string): void;
}

export interface ShareDialogProps {
  listId: string;
  onClose(): void;
}

export { Sidebar } from '../tasks/Sidebar';
export { TaskListPane } from '../tasks/TaskListPane';
export { ContextMenuHost } from '../tasks/ContextMenu';

export const TaskDetail = lazyScreen(
  () => import('../tasks/TaskDetail'),
  (m) => m.TaskDetail,
);

export const OrgPanel = lazyScreen<typeof import('../sharing/OrgPanel'), OrgPanelProps>(
  () => import('../sharing/OrgPanel'),
  (m) => m.OrgPanel,
);

export const ShareDialog = lazyScreen<typeof import('../sharing/ShareDialog'), ShareDialogProps>(
  () => import('../sharing/ShareDialog'),
  (m) => m.ShareDialog,
);
