// Figures as the page shows them: the number forms of the user's language (with
// thousands separators, as every figure on the page), binary units for every
// amount of memory, and a dash for a figure the program could not give (null, or
// not finite).
import { currentLanguage, t } from './i18n';

export const DASH = '–';

/** The locale of the user's language: German or British English forms. */
export function locale(): string {
  return currentLanguage() === 'en' ? 'en-GB' : 'de-DE';
}

const numberFormats = new Map<string, Intl.NumberFormat>();
function number(value: number, digits: number): string {
  const key = `${locale()}/${digits}`;
  let f = numberFormats.get(key);
  if (!f) {
    f = new Intl.NumberFormat(locale(), { minimumFractionDigits: 0, maximumFractionDigits: digits });
    numberFormats.set(key, f);
  }
  return f.format(value);
}

export function isFigure(value: number | null | undefined): value is number {
  return typeof value === 'number' && Number.isFinite(value);
}

/** A plain figure with at most the given decimals, "–" when absent. */
export function formatNumber(value: number | null | undefined, digits = 0, unit = ''): string {
  if (!isFigure(value)) return DASH;
  return unit ? `${number(value, digits)} ${unit}` : number(value, digits);
}

const UNITS = ['B', 'KiB', 'MiB', 'GiB', 'TiB'];

/** 1536 → "1,5 KiB"; three significant places from KiB up. */
export function formatBytes(value: number | null | undefined): string {
  if (!isFigure(value) || value < 0) return DASH;
  let v = value;
  let unit = 0;
  while (v >= 1024 && unit < UNITS.length - 1) {
    v /= 1024;
    unit++;
  }
  const digits = unit === 0 ? 0 : v >= 100 ? 0 : v >= 10 ? 1 : 2;
  return `${number(v, digits)} ${UNITS[unit]}`;
}

/** 41 → "41 %", 4.5 → "4,5 %". */
export function formatPercent(value: number | null | undefined, digits = 1): string {
  return formatNumber(value, digits, '%');
}

const MIB = 1024 * 1024;

/** A size the program gives in MiB, in the same units as every other amount of memory. */
export function formatMebibytes(value: number | null | undefined): string {
  return isFigure(value) ? formatBytes(value * MIB) : DASH;
}

/** used of total as a percentage, null when the total is unknown. */
export function share(used: number, total: number): number | null {
  return total > 0 ? (used / total) * 100 : null;
}

/** "used / total (share)", e.g. "6,54 GiB / 12,0 GiB (55 %)". */
export function formatUsage(used: number, total: number): string {
  const pct = share(used, total);
  const base = `${formatBytes(used)} / ${formatBytes(total)}`;
  return pct === null ? base : `${base} (${formatPercent(pct, 0)})`;
}

/** Logical processors as ranges: [0,1,2,3,8] → "0–3, 8"; none → "–". */
export function formatCpuList(cpus: readonly number[]): string {
  if (!cpus.length) return DASH;
  const sorted = [...new Set(cpus)].sort((a, b) => a - b);
  const parts: string[] = [];
  let start = sorted[0];
  let prev = start;
  for (const cpu of [...sorted.slice(1), NaN]) {
    if (cpu === prev + 1) {
      prev = cpu;
      continue;
    }
    parts.push(start === prev ? String(start) : `${start}–${prev}`);
    start = prev = cpu;
  }
  return parts.join(', ');
}

/**
 * Milliseconds since the epoch of the program's RFC 3339 time stamps, which carry
 * up to nine fractional digits; NaN when the text is not such a time.
 */
export function parseTimestamp(text: string | null | undefined): number {
  if (!text) return NaN;
  const m = /^(\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2})(?:\.(\d+))?(Z|[+-]\d{2}:\d{2})$/.exec(text);
  if (!m) return NaN;
  const millis = (m[2] ?? '').slice(0, 3).padEnd(3, '0');
  return Date.parse(`${m[1]}.${millis}${m[3]}`);
}

/** A time stamp as local date and time ("21.12.2026, 17:02:48"), "–" when unreadable. */
export function formatDateTime(text: string | null | undefined): string {
  const ms = parseTimestamp(text);
  if (Number.isNaN(ms)) return DASH;
  return new Date(ms).toLocaleString(locale(), { dateStyle: 'medium', timeStyle: 'medium' });
}

/**
 * A local time the program writes as German text ("21.12.2026 17:02", as the Windows
 * settings backup keeps its creation): as it stands in German, in the English date
 * style ("21 Dec 2026, 17:02") in English; any other text as it is.
 */
export function formatLocalStamp(text: string): string {
  const m = /^(\d{2})\.(\d{2})\.(\d{4}) (\d{2}):(\d{2})$/.exec(text);
  if (!m || currentLanguage() !== 'en') return text;
  const [day, month, year, hour, minute] = m.slice(1).map(Number);
  const date = new Date(year, month - 1, day, hour, minute);
  if (date.getMonth() !== month - 1 || date.getDate() !== day) return text;
  return date.toLocaleString(locale(), { dateStyle: 'medium', timeStyle: 'short' });
}

/** A time stamp as local time of day ("17:02:48"). */
export function formatClock(text: string | null | undefined): string {
  const ms = parseTimestamp(text);
  if (Number.isNaN(ms)) return DASH;
  return new Date(ms).toLocaleTimeString(locale());
}

export function yesNo(value: boolean): string {
  return value ? t.yes : t.no;
}
