import { useCallback, useMemo, useSyncExternalStore } from 'react';

/** Whether a media query matches, following changes while mounted. */
export function useMediaQuery(query: string): boolean {
  // One list while mounted: making one evaluates the query, and the layout
  // draws again on every view switch.
  const list = useMemo(() => window.matchMedia(query), [query]);
  const subscribe = useCallback(
    (notify: () => void) => {
      list.addEventListener('change', notify);
      return () => list.removeEventListener('change', notify);
    },
    [list],
  );
  return useSyncExternalStore(
    subscribe,
    () => list.matches,
    () => false,
  );
}

/** The stylesheet's narrow-window layout starts at this width. */
export const NarrowQuery = '(max-width: 820px)';
