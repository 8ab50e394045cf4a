import { lazy, Suspense, type ComponentType } from 'react';

const loaders: Array<() => Promise<unknown>> = [];

/**
 * Fetches the lazily loaded screens' modules in the background (all but those
 * left out of it), so that a page that was online once keeps working offline.
 * Failures are harmless: the screen asks again when it is first shown.
 */
export function prefetchScreens(): Promise<void> {
  return Promise.all(loaders.map((load) => load().catch(() => undefined))).then(() => undefined);
}

/**
 * A screen kept in a module of its own, fetched the first time it is shown.
 * Nothing stands in for it while it loads, so the rest of the page stays
 * usable; a module that cannot be loaded fails the render, which the crash
 * screen around the app catches.
 */
export function lazyScreen<M, P extends object>(
  load: () => Promise<M>,
  pick: (module: M) => ComponentType<P>,
  { prefetch = true }: { readonly prefetch?: boolean } = {},
): ComponentType<P> {
  if (prefetch) loaders.push(load);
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
