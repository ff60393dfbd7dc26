import { afterEach, describe, expect, it } from 'vitest';
import { formatBytes, formatDateTime, formatNumber, yesNo } from './format';
import { currentLanguage, onLanguageChange, pick, setCurrentLanguage, t, twin } from './i18n';

describe('language', () => {
  afterEach(() => setCurrentLanguage('de'));

  it('switches the shared texts, the figures and the page language together', () => {
    const seen: string[] = [];
    const stop = onLanguageChange((l) => seen.push(l));
    expect([t.save, formatNumber(1234.5, 1), formatBytes(1536), yesNo(true)]).toEqual(['Speichern', '1.234,5', '1,5 KiB', 'Ja']);
    setCurrentLanguage('en');
    expect(currentLanguage()).toBe('en');
    expect(document.documentElement.lang).toBe('en');
    expect([t.save, formatNumber(1234.5, 1), formatBytes(1536), yesNo(true)]).toEqual(['Save', '1,234.5', '1.5 KiB', 'Yes']);
    expect(t.updateAvailable('14.7.0')).toBe('Version 14.7.0 is available.');
    expect(formatDateTime('2026-12-21T16:02:48Z')).toMatch(/^21 Dec 2026/);
    expect(pick({ de: 'Hallo', en: 'Hello' })).toBe('Hello');
    // An unknown language falls back to German; setting the same one again tells nobody.
    setCurrentLanguage('fr');
    setCurrentLanguage('de');
    stop();
    setCurrentLanguage('en');
    expect(seen).toEqual(['en', 'de']);
  });

  it('shows the English twin of a record text only when English is chosen and the twin is there', () => {
    const event = { message: 'Watchdog gestartet', message_en: 'Watchdog started' };
    expect(twin(event, 'message')).toBe('Watchdog gestartet');
    setCurrentLanguage('en');
    expect(twin(event, 'message')).toBe('Watchdog started');
    expect(twin({ message: 'nur Deutsch' }, 'message')).toBe('nur Deutsch');
    expect(twin({ message: 'nur Deutsch', message_en: null }, 'message')).toBe('nur Deutsch');
  });
});
