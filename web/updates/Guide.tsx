import { Modal } from '../frame/Modal';
import { appVersion } from '../frame/reports';
import { guideSections } from './guide';
import { LangToggle } from './LangToggle';
import { useLang } from './useLang';

export interface GuideProps {
  onClose(): void;
  onWhatsNew?(): void;
}

const Texts = {
  el: { heading: 'Οδηγός χρήσης', whatsNew: 'Τι νέο υπάρχει' },
  en: { heading: 'User guide', whatsNew: "What's new" },
};

/** The user guide: contents, seven sections of short items, and the version with a way to What's new. */
export function Guide({ onClose, onWhatsNew }: GuideProps) {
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
      <nav className="guide-toc">
        {guideSections.map((section) => (
          <a
            key={section.id}
            href={`#guide-${section.id}`}
            onClick={(event) => {
              // Scroll only: the page address stays as it is.
              event.preventDefault();
              document.getElementById(`guide-${section.id}`)?.scrollIntoView({ behavior: 'smooth' });
            }}
          >
            {section.title[lang]}
          </a>
        ))}
      </nav>
      {/* It scrolls by itself: focusable, so the keyboard can scroll it. */}
      <div className="guide-body" tabIndex={0}>
        {guideSections.map((section) => (
          <section key={section.id} id={`guide-${section.id}`}>
            <h3>{section.title[lang]}</h3>
            <ul>
              {section.items[lang].map((item, i) => (
                <li key={i}>{item}</li>
              ))}
            </ul>
          </section>
        ))}
      </div>
      <div className="guide-foot">
        <span className="muted">
          Quillet {appVersion}
          {onWhatsNew && (
            <>
              {' · '}
              <button type="button" className="link" onClick={onWhatsNew}>
                {t.whatsNew}
              </button>
            </>
          )}
        </span>
      </div>
    </Modal>
  );
}
