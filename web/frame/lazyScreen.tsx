import { lazy, Suspense, type ComponentType } from 'react';

/**
 * A screen kept in a module of its own, fetched the first time it is shown.
 * Nothing stands in for it while it loads, so the rest of the page stays
 * usable; a module that cannot be loaded fails the render, which the crash
 * screen around the app catches.
 */
export function lazyScreen<M, P extends object>(
  load: () => Promise<M>,
  pick: (module: M) => ComponentType<P>,
): ComponentType<P> {
  const Loaded = lazy(async () => ({ default: pick(await load()) }));
  function LazyScreen(props: P) {
    return (
      <Suspense fallback={null}>
        <Loaded {...props} />
      </Suspense>
    );
  }
  return LazyScreen;
}
