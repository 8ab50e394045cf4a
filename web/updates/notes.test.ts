import { describe, expect, it } from 'vitest';
import { readLang } from './language';
import { applyVersionRule, releaseDate, SeenVersionKey, shownReleaseNotes } from './notes';
import { ReleaseNotes } from './releaseNotes';

function memory(initial: Record<string, string> = {}) {
  const map = new Map(Object.entries(initial));
  return {
    map,
    getItem: (k: string) => map.get(k) ?? null,
    setItem: (k: string, v: string) => void map.set(k, v),
  };
}

describe('the release-note table', () => {
  it('has the same number of notes in both languages, newest first', () => {
    expect(ReleaseNotes.map((n) => [n.version, n.date, n.notes.el.length, n.notes.en.length])).toEqual([
      ['0.4.0', '2026-12-05', 2, 2],
      ['0.3.0', '2026-12-05', 12, 12],
      ['0.2.0', '2026-12-04', 4, 4],
      ['0.1.0', '2026-11-26', 1, 1],
    ]);
  });

  it('quotes program labels the way each language does', () => {
    const all = (lang: 'el' | 'en') => ReleaseNotes.flatMap((n) => n.notes[lang]).join('\n');
    expect(all('en')).not.toMatch(/[«»]/);
    expect(all('el')).not.toMatch(/[“”]/);
    expect(all('el')).toContain('«Check for updates»');
  });
});

describe('shownReleaseNotes', () => {
  it.each([
    ['0.4.0', ['0.4.0', '0.3.0', '0.2.0', '0.1.0']],
    ['0.5.0', ['0.4.0', '0.3.0', '0.2.0', '0.1.0']],
    ['0.3.0', ['0.3.0', '0.2.0', '0.1.0']],
    ['0.3.9', ['0.3.0', '0.2.0', '0.1.0']],
    ['0.0.1', []],
  ])('running %s shows %j', (running, versions) => {
    expect(shownReleaseNotes(running).map((n) => n.version)).toEqual(versions);
  });
});

describe('releaseDate', () => {
  it.each([
    ['2026-12-05', 'en', '5 December 2026'],
    ['2026-12-05', 'el', '5 Δεκεμβρίου 2026'],
    ['2026-11-26', 'en', '26 November 2026'],
    ['2026-01-01', 'en', '1 January 2026'],
  ] as const)('%s in %s is %s', (date, lang, text) => {
    expect(releaseDate(date, lang)).toBe(text);
  });

  it('is the same calendar day whatever the time zone', () => {
    // The formatter is told the date's own zone; the process zone must not matter.
    const before = process.env.TZ;
    try {
      for (const tz of ['Pacific/Kiritimati', 'Pacific/Pago_Pago', 'UTC']) {
        process.env.TZ = tz;
        expect(releaseDate('2026-12-05', 'en')).toBe('5 December 2026');
      }
    } finally {
      process.env.TZ = before;
    }
  });
});

describe('once-per-version rule', () => {
  it.each([
    ['first start ever', undefined, '0.4.0', false],
    ['same version again', '0.4.0', '0.4.0', false],
    ['after an update', '0.3.0', '0.4.0', true],
    ['after a downgrade', '0.5.0', '0.4.0', true],
    ['empty remembered value', '', '0.4.0', false],
    ['a version without notes', '0.4.0', '0.4.1', false],
  ])('%s', (_name, previous, running, opens) => {
    const storage = memory(previous === undefined ? {} : { [SeenVersionKey]: previous });
    expect(applyVersionRule(storage, running)).toBe(opens);
    expect(storage.map.get(SeenVersionKey)).toBe(running);
  });

  it('opens nothing when storage refuses', () => {
    const refusing = {
      getItem: () => '0.3.0',
      setItem: () => {
        throw new DOMException('full', 'QuotaExceededError');
      },
    };
    expect(applyVersionRule(refusing, '0.4.0')).toBe(false);
  });
});

describe('readLang', () => {
  it.each([
    [undefined, 'el-GR', 'el'],
    [undefined, 'el', 'el'],
    [undefined, 'en-US', 'en'],
    [undefined, 'de-DE', 'en'],
    [undefined, 'EL-gr', 'el'],
    ['en', 'el-GR', 'en'],
    ['el', 'en-US', 'el'],
    ['fr', 'el-GR', 'el'],
  ])('stored %s, browser %s: %s', (stored, browser, lang) => {
    expect(readLang(memory(stored ? { 'quillet.lang': stored } : {}), browser)).toBe(lang);
  });
});
