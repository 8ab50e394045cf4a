import { useSyncExternalStore } from 'react';

/** Whether a media query matches, following changes while mounted. */
export function useMediaQuery(query: string): boolean {
  return useSyncExternalStore(
    (notify) => {
      const list = window.matchMedia(query);
      list.addEventListener('change', notify);
      return () => list.removeEventListener('change', notify);
    },
    () => window.matchMedia(query).matches,
    () => false,
  );
}

/** The stylesheet's narrow-window layout starts at this width. */
export const NarrowQuery = '(max-width: 820px)';
