import { Modal } from '../frame/Modal';
import { appVersion } from '../frame/reports';
import { LangToggle } from './LangToggle';
import { releaseDate, shownReleaseNotes } from './notes';
import { useLang } from './useLang';

export interface WhatsNewProps {
  onClose(): void;
  onCheckUpdates?(): void;
}

const Texts = {
  el: { heading: 'Τι νέο υπάρχει', youHave: 'Έχεις την έκδοση', check: 'Έλεγχος για ενημερώσεις', version: 'Έκδοση' },
  en: { heading: "What's new", youHave: 'You have version', check: 'Check for updates', version: 'Version' },
};

/** The release notes up to the running version, in Greek or English. */
export function WhatsNew({ onClose, onCheckUpdates }: WhatsNewProps) {
  const [lang, setLang] = useLang();
  const t = Texts[lang];
  return (
    <Modal
      title={t.heading}
      className="guide"
      lang={lang}
      onClose={onClose}
      closeOnBackdropPress
      tools={<LangToggle lang={lang} onChange={setLang} />}
    >
      <p className="muted">
        {t.youHave} <strong className="version-now">{appVersion}</strong>
        {onCheckUpdates && (
          <>
            {' · '}
            <button type="button" className="link" onClick={onCheckUpdates}>
              {t.check}
            </button>
          </>
        )}
      </p>
      {/* It scrolls by itself: focusable, so the keyboard can scroll it. */}
      <div className="guide-body" tabIndex={0}>
        {shownReleaseNotes(appVersion).map((entry) => (
          <section key={entry.version}>
            <h3>
              {t.version} {entry.version} <span className="release-date">{releaseDate(entry.date, lang)}</span>
            </h3>
            <ul>
              {entry.notes[lang].map((note, i) => (
                <li key={i}>{note}</li>
              ))}
            </ul>
          </section>
        ))}
      </div>
    </Modal>
  );
}
