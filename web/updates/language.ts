// The language of What's new and the user guide, shared by both.
export type Lang = 'el' | 'en';

export const LangKey = 'quillet.lang';

/** The stored choice, else Greek for a browser whose preferred language is Greek, else English. */
export function readLang(storage: Pick<Storage, 'getItem'>, browserLanguage: string): Lang {
  let stored: string | null = null;
  try {
    stored = storage.getItem(LangKey);
  } catch {
    // storage unavailable: the browser's language decides
  }
  if (stored === 'el' || stored === 'en') return stored;
  return browserLanguage.toLowerCase().startsWith('el') ? 'el' : 'en';
}

export function storeLang(storage: Pick<Storage, 'setItem'>, lang: Lang): void {
  try {
    storage.setItem(LangKey, lang);
  } catch {
    // the choice then lasts as long as the dialog
  }
}
