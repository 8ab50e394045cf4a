// What the main area shows. A plain value: replaced, never changed in place,
// and never stored (a reload starts again at Today).
export type SmartView = 'myday' | 'important' | 'planned' | 'assigned' | 'all';

export type Selection =
  | { readonly kind: 'smart'; readonly view: SmartView }
  | { readonly kind: 'list'; readonly id: string }
  | { readonly kind: 'org'; readonly id: string };

export const initialSelection: Selection = { kind: 'smart', view: 'myday' };

/** One text per selection: equal for the same view, list or organisation. */
export const selectionKey = (sel: Selection): string =>
  sel.kind === 'smart' ? `smart ${sel.view}` : `${sel.kind} ${sel.id}`;
