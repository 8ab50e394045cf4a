import { useStore, type Profile } from '../store';

/** The twelve avatar colours; the profile dialog offers them, the first as default. */
export const AvatarPalette = [
  '#6d5efc',
  '#0ea5e9',
  '#10b981',
  '#f59e0b',
  '#ef4444',
  '#ec4899',
  '#8b5cf6',
  '#14b8a6',
  '#f97316',
  '#84cc16',
  '#06b6d4',
  '#e11d48',
] as const;

/**
 * The colour of a person without a chosen one: the same on every device, from
 * a 31-multiplier hash over the text's code points. Each code point counts by
 * its first UTF-16 unit (the high surrogate above U+FFFF), so peers that hash
 * the same way agree.
 */
export function avatarColorFor(text: string): string {
  let h = 0;
  for (const char of text) h = (Math.imul(h, 31) + char.charCodeAt(0)) >>> 0;
  return AvatarPalette[h % AvatarPalette.length];
}

/** One or two initials: of the first and last word, of the part before "@" in an address. */
export function initialsOf(text: string): string {
  const at = text.indexOf('@');
  const words = (at >= 0 ? text.slice(0, at) : text).split(/\s+/).filter(Boolean);
  if (words.length === 0) return '?';
  const first = (word: string) => String.fromCodePoint(word.codePointAt(0)!);
  const initials = words.length > 1 ? first(words[0]) + first(words[words.length - 1]) : first(words[0]);
  return initials.toLocaleUpperCase();
}

function luminance(hex: string): number | null {
  const match = /^#([0-9a-f]{2})([0-9a-f]{2})([0-9a-f]{2})$/i.exec(hex);
  if (!match) return null;
  const [r, g, b] = match.slice(1).map((h) => {
    const c = parseInt(h, 16) / 255;
    return c <= 0.03928 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4;
  });
  return 0.2126 * r + 0.7152 * g + 0.0722 * b;
}

/**
 * White initials where they stay legible (4.5:1), else black: most of the
 * palette is too light for small white text.
 */
export function initialsColorOn(background: string): string {
  const l = luminance(background);
  return l === null || 1.05 / (l + 0.05) >= 4.5 ? '#fff' : '#000';
}

export interface AvatarProps {
  /** The person; their profile is looked up in the store. */
  userId?: string | null;
  /** Used when the person has no profile name or e-mail, e.g. an invited address. */
  name?: string;
  size?: number;
  /** Overrides every other colour (the profile dialog's preview). */
  color?: string;
}

/** The name an avatar reads and its colour (see `AvatarProps`); the task rows draw theirs from it too. */
export function avatarLook(
  profile: Profile | undefined,
  { userId, name, color }: Omit<AvatarProps, 'size'>,
): { label: string; background: string } {
  const label = profile?.display_name?.trim() || profile?.email || name || '?';
  return { label, background: color || profile?.avatar_color || avatarColorFor(userId ?? label) };
}

export function Avatar({ userId, name, size = 24, color }: AvatarProps) {
  const profile = useStore((s) => (userId ? s.profiles[userId] : undefined));
  const { label, background } = avatarLook(profile, { userId, name, color });
  return (
    <span
      className="avatar"
      title={label}
      role="img"
      aria-label={label}
      style={{ width: size, height: size, fontSize: size * 0.42, background, color: initialsColorOn(background) }}
    >
      {initialsOf(label)}
    </span>
  );
}
