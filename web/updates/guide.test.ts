import { describe, expect, it } from 'vitest';
import { guideSections } from './guide';

describe('the user guide', () => {
  it('has its seven sections in order, with as many items in Greek as in English', () => {
    expect(guideSections.map((s) => [s.id, s.title.el, s.title.en, s.items.el.length, s.items.en.length])).toEqual([
      ['start', 'Ξεκινώντας', 'Getting started', 9, 9],
      ['tasks', 'Λίστες και εργασίες', 'Lists and tasks', 9, 9],
      ['details', 'Λεπτομέρειες εργασίας', 'Task details', 8, 8],
      ['share', 'Κοινή χρήση λίστας', 'Sharing a list', 4, 4],
      ['org', 'Οργανισμοί', 'Organizations', 4, 4],
      ['backup', 'Αντίγραφο ασφαλείας', 'Backup and restore', 4, 4],
      ['devices', 'Εγκατάσταση σε συσκευές', 'Installing on your devices', 7, 7],
    ]);
  });

  // Item k of one language is item k of the other: both name the same labels.
  const quoted = (text: string, open: string, close: string) =>
    [...text.matchAll(new RegExp(`${open}([^${close}]+)${close}`, 'g'))].map((m) => m[1]).sort();
  const pairs = guideSections.flatMap((s) => s.items.en.map((en, k) => [`${s.id} ${k + 1}`, en, s.items.el[k]]));

  it.each(pairs)('%s names the same program labels in both languages', (_where, en, el) => {
    expect(en).not.toMatch(/[«»"]/);
    expect(el).not.toMatch(/[“”"]/);
    expect(quoted(el, '«', '»')).toEqual(quoted(en, '“', '”'));
  });
});
