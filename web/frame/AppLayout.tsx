import '@fontsource-variable/inter/wght.css';
import './styles.css';
import { useCallback, useEffect, useState } from 'react';
import { initialSelection, type Selection } from './selection';
import type { LayoutScreens } from './slots';
import { RecoveryNotice } from './RecoveryNotice';
import { StorageWarning } from './StorageWarning';
import { TopBar } from './TopBar';
import type { TopBarParts } from './topBarSlots';
import { NarrowQuery, useMediaQuery } from './useMediaQuery';

export interface AppLayoutProps {
  /** The screens of the regions; start-up hands the same ones for the page's life. */
  screens: LayoutScreens;
  topBar: TopBarParts;
}

/** The root screen: sidebar (a drawer at narrow widths), top bar and panes. */
export function AppLayout({ screens, topBar }: AppLayoutProps) {
  const { Sidebar, TaskListPane, TaskDetail, OrgPanel, ShareDialog, ContextMenuHost } = screens;
  const [sel, setSel] = useState<Selection>(initialSelection);
  const [selectedTask, setSelectedTask] = useState<string | null>(null);
  const [shareRequested, setShareRequested] = useState(false);
  const [drawerOpen, setDrawerOpen] = useState(false);
  const narrow = useMediaQuery(NarrowQuery);

  const select = useCallback((next: Selection) => {
    setSel(next);
    setSelectedTask(null);
    setDrawerOpen(false);
  }, []);

  const shareFromSidebar = useCallback(
    (listId: string) => {
      select({ kind: 'list', id: listId });
      setShareRequested(true);
    },
    [select],
  );

  const requestShare = useCallback(() => setShareRequested(true), []);
  const closeShare = useCallback(() => setShareRequested(false), []);
  const closeTask = useCallback(() => setSelectedTask(null), []);
  const openList = useCallback((listId: string) => setSel({ kind: 'list', id: listId }), []);
  const openDrawer = useCallback(() => setDrawerOpen(true), []);

  // The open drawer closes on Escape like the scrim's click.
  useEffect(() => {
    if (!drawerOpen) return;
    const onKey = (event: KeyboardEvent) => {
      if (event.key === 'Escape') setDrawerOpen(false);
    };
    document.addEventListener('keydown', onKey);
    return () => document.removeEventListener('keydown', onKey);
  }, [drawerOpen]);

  // A drawer moved out of view must not take the keyboard focus either.
  const drawerHidden = narrow && !drawerOpen;

  return (
    <div className={drawerOpen ? 'app nav-open' : 'app'}>
      <div className="sidebar-slot" inert={drawerHidden}>
        <Sidebar sel={sel} onSelect={select} onShare={shareFromSidebar} />
      </div>
      <div className="nav-scrim" aria-hidden="true" onClick={() => setDrawerOpen(false)} />
      <div className="content">
        <TopBar onMenu={openDrawer} {...topBar} />
        <StorageWarning />
        <RecoveryNotice />
        <div className="panes">
          {sel.kind === 'org' ? (
            // One page per organisation: nothing typed or fetched for one reaches another.
            <OrgPanel key={sel.id} orgId={sel.id} onOpenList={openList} />
          ) : (
            <>
              <TaskListPane
                sel={sel}
                selectedTask={selectedTask}
                onSelectTask={setSelectedTask}
                onShare={requestShare}
              />
              {selectedTask !== null && <TaskDetail id={selectedTask} onClose={closeTask} />}
            </>
          )}
        </div>
      </div>
      {shareRequested && sel.kind === 'list' && <ShareDialog listId={sel.id} onClose={closeShare} />}
      <ContextMenuHost />
    </div>
  );
}
