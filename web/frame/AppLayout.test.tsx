// @vitest-environment jsdom
// How the layout wires its regions: the selection, the selected task, the
// share request and the drawer, with each region replaced by a probe that
// records what it was given.
import { act } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { LocalUserId, STATE_KEY, getState, setState } from '../store';
import type {
  LayoutScreens,
  OrgPanelProps,
  ShareDialogProps,
  SidebarProps,
  TaskDetailProps,
  TaskListPaneProps,
} from './slots';
import type { TopBarProps } from './TopBar';
import type { TopBarParts } from './topBarSlots';

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

const seen = vi.hoisted(
  () =>
    ({}) as {
      sidebar?: SidebarProps;
      pane?: TaskListPaneProps;
      detail?: TaskDetailProps;
      org?: OrgPanelProps;
      share?: ShareDialogProps;
      topBar?: TopBarProps;
    },
);

const screens: LayoutScreens = {
  Sidebar: (p) => {
    seen.sidebar = p;
    return <nav className="sidebar" />;
  },
  TaskListPane: (p) => {
    seen.pane = p;
    return <main data-region="pane" />;
  },
  TaskDetail: (p) => {
    seen.detail = p;
    return <aside data-region="detail" />;
  },
  OrgPanel: (p) => {
    seen.org = p;
    return <main data-region="org" />;
  },
  ShareDialog: (p) => {
    seen.share = p;
    return <div data-region="share" />;
  },
  ContextMenuHost: () => null,
};
const topBar = { screens: {}, services: {} } as TopBarParts;
vi.mock('./TopBar', () => ({
  TopBar: (p: TopBarProps) => {
    seen.topBar = p;
    return <button data-region="menu" onClick={p.onMenu} />;
  },
}));

const { AppLayout } = await import('./AppLayout');

let host: HTMLElement;
let root: Root;
beforeEach(() => {
  window.matchMedia = ((query: string) => ({
    matches: true,
    media: query,
    addEventListener() {},
    removeEventListener() {},
  })) as unknown as typeof window.matchMedia;
  for (const key of Object.keys(seen)) delete seen[key as keyof typeof seen];
  host = document.createElement('div');
  document.body.append(host);
  root = createRoot(host);
  act(() => root.render(<AppLayout screens={screens} topBar={topBar} />));
});
afterEach(() => {
  act(() => root.unmount());
  host.remove();
});

const region = (name: string) => host.querySelector(`[data-region="${name}"]`);
const appClass = () => host.querySelector('.app')!.className;
const openDrawer = () => act(() => (region('menu') as HTMLButtonElement).click());

describe('AppLayout', () => {
  it('starts on Today with no task, no share dialog and the drawer closed, handing the top bar its parts', () => {
    expect(seen.sidebar!.sel).toEqual({ kind: 'smart', view: 'myday' });
    expect(seen.pane!.selectedTask).toBeNull();
    expect([region('detail'), region('share'), region('org')]).toEqual([null, null, null]);
    expect(appClass()).toBe('app');
    expect(seen.topBar!.screens).toBe(topBar.screens);
    expect(seen.topBar!.services).toBe(topBar.services);
  });

  it('shows the detail panel for the selected task until it closes, and a sidebar choice clears it and the drawer', () => {
    act(() => seen.pane!.onSelectTask('t1'));
    expect(seen.detail!.id).toBe('t1');
    act(() => seen.detail!.onClose());
    expect(region('detail')).toBeNull();

    act(() => seen.pane!.onSelectTask('t2'));
    openDrawer();
    expect(appClass()).toBe('app nav-open');
    act(() => seen.sidebar!.onSelect({ kind: 'list', id: 'l1' }));
    expect([seen.pane!.sel, region('detail'), appClass()]).toEqual([{ kind: 'list', id: 'l1' }, null, 'app']);
  });

  it('closes the drawer from the scrim without changing the view', () => {
    openDrawer();
    act(() => (host.querySelector('.nav-scrim') as HTMLElement).click());
    expect(appClass()).toBe('app');
    expect(seen.pane!.sel).toEqual({ kind: 'smart', view: 'myday' });
  });

  it('opens the share dialog of a list shared from the sidebar, leaving the list selected when it closes', () => {
    openDrawer();
    act(() => seen.pane!.onSelectTask('t1'));
    act(() => seen.sidebar!.onShare('l2'));
    expect([seen.share!.listId, seen.pane!.sel, region('detail'), appClass()]).toEqual([
      'l2',
      { kind: 'list', id: 'l2' },
      null,
      'app',
    ]);
    act(() => seen.share!.onClose());
    expect(region('share')).toBeNull();
    expect(seen.pane!.sel).toEqual({ kind: 'list', id: 'l2' });
  });

  it('keeps a share request from the pane until the selection is a list', () => {
    act(() => seen.pane!.onShare('l3'));
    expect(region('share')).toBeNull();
    act(() => seen.sidebar!.onSelect({ kind: 'list', id: 'l4' }));
    expect(seen.share!.listId).toBe('l4');
  });

  it('shows an organisation instead of the task panes, whose list links select the list', () => {
    act(() => seen.sidebar!.onSelect({ kind: 'org', id: 'o1' }));
    expect([seen.org!.orgId, region('pane')]).toEqual(['o1', null]);
    act(() => seen.org!.onOpenList('l5'));
    expect([seen.pane!.sel, region('org')]).toEqual([{ kind: 'list', id: 'l5' }, null]);
  });

  it("takes the closed drawer out of the keyboard's reach at narrow widths", () => {
    expect(host.querySelector('.sidebar-slot')!.hasAttribute('inert')).toBe(true);
    openDrawer();
    expect(host.querySelector('.sidebar-slot')!.hasAttribute('inert')).toBe(false);
    act(() => {
      document.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape' }));
    });
    expect(appClass()).toBe('app');
  });
});

describe('when the device refuses to store the state', () => {
  const warning = () => host.querySelector('[role="alert"]')?.textContent ?? null;
  // Whether leaving the page now would ask first.
  const asks = () => {
    const event = new Event('beforeunload', { cancelable: true });
    window.dispatchEvent(event);
    return event.defaultPrevented;
  };
  const list = { id: 'n1', owner_id: LocalUserId, org_id: null, name: 'New', color: null, icon: null, position: 1 };

  // Each case changes the state anew: a patch that changes nothing saves nothing.
  it.each([
    ['signed out', LocalUserId, 'Closing or reloading this window loses 1 list changed since the last save.', '08'],
    [
      'signed in',
      '11111111-1111-4111-8111-111111111111',
      'Closing or reloading this window loses 1 list not yet sent to the service.',
      '09',
    ],
  ])('%s, says so and what a close would lose, asks before leaving, and keeps the change', (_, userId, loss, hour) => {
    const at = `2024-06-10T${hour}:00:00.000Z`;
    act(() => setState({ userId }));
    expect([warning(), asks()]).toEqual([null, false]);
    vi.spyOn(console, 'warn').mockImplementation(() => undefined);
    const setItem = vi.spyOn(Storage.prototype, 'setItem').mockImplementation(() => {
      throw new DOMException('full', 'QuotaExceededError');
    });
    act(() => setState({ lastPull: at }));
    // No list, task or step is at risk yet.
    expect(warning()).toContain('Changes are not being saved on this device: its storage is full or unavailable.');
    expect([warning()?.includes('Closing'), asks()]).toEqual([false, false]);
    act(() =>
      setState({
        lists: { n1: { ...list, updated_at: at, deleted_at: null } },
        outbox: [{ table: 'lists', id: 'n1' }],
      }),
    );
    expect(warning()).toContain(loss);
    expect(asks()).toBe(true);
    expect(getState().lastPull).toBe(at);

    setItem.mockRestore();
    act(() => setState({}));
    expect([warning(), asks()]).toEqual([null, false]);
    expect(JSON.parse(localStorage.getItem(STATE_KEY)!).lists.n1.name).toBe('New');
    vi.restoreAllMocks();
  });

  it('says, when signed in, that nothing is lost once the change reached the service', () => {
    act(() => setState({ userId: '11111111-1111-4111-8111-111111111111', outbox: [] }));
    vi.spyOn(console, 'warn').mockImplementation(() => undefined);
    vi.spyOn(Storage.prototype, 'setItem').mockImplementation(() => {
      throw new DOMException('full', 'QuotaExceededError');
    });
    const at = '2024-06-10T10:00:00.000Z';
    act(() => setState({ lists: { n1: { ...list, updated_at: at, deleted_at: null } }, outbox: [] }));
    expect(warning()).toContain('Everything changed since has reached the service');
    expect(asks()).toBe(false);
    vi.restoreAllMocks();
  });
});
