import { el } from 'date-fns/locale/el';
import type { Locale } from 'date-fns';

/** Greek for a browser language starting with "el"; otherwise the date library's default English. */
export function chooseLocale(language: string | undefined): Locale | undefined {
  return language?.startsWith('el') ? el : undefined;
}

/** The pickers' language, chosen once when the module loads. */
export const pickerLocale: Locale | undefined = /* @__PURE__ */ chooseLocale(
  typeof navigator === 'undefined' ? undefined : navigator.language,
);
