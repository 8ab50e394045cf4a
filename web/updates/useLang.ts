import { useState } from 'react';
import { readLang, storeLang, type Lang } from './language';

/** The dialog's language: read once when it opens, stored at once when switched. */
export function useLang(): [Lang, (lang: Lang) => void] {
  const [lang, setLang] = useState<Lang>(() => readLang(localStorage, navigator.language ?? ''));
  return [
    lang,
    (next) => {
      storeLang(localStorage, next);
      setLang(next);
    },
  ];
}
