import type { Lang } from './language';

/** The "ΕΛ" / "EN" switch of What's new and the guide; the current language is shown pressed. */
export function LangToggle({ lang, onChange }: { lang: Lang; onChange(lang: Lang): void }) {
  return (
    <div className="seg" role="group" aria-label="Language">
      {(
        [
          ['el', 'ΕΛ'],
          ['en', 'EN'],
        ] as const
      ).map(([code, label]) => (
        <button
          key={code}
          type="button"
          lang={code}
          className={lang === code ? 'on' : undefined}
          aria-pressed={lang === code}
          onClick={() => onChange(code)}
        >
          {label}
        </button>
      ))}
    </div>
  );
}
