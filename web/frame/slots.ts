// The layout's regions and what the layout hands each one. The screens that
// fill them live in the folders above the frame; start-up hands them in, so
// the frame never imports a screen, and screens not needed at start arrive
// as lazily loaded modules of their own.
import type { ComponentType } from 'react';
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

/** The screens of the layout's regions. */
export interface LayoutScreens {
  Sidebar: ComponentType<SidebarProps>;
  TaskListPane: ComponentType<TaskListPaneProps>;
  TaskDetail: ComponentType<TaskDetailProps>;
  OrgPanel: ComponentType<OrgPanelProps>;
  ShareDialog: ComponentType<ShareDialogProps>;
  ContextMenuHost: ComponentType;
}
