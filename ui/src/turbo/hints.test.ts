import { afterEach, describe, expect, it } from 'vitest';
import { sessionHintsPanel } from './hints';
import { setCurrentLanguage } from '../i18n';
import type { SessionHint } from '../types';

const hint = (id: string, severity: SessionHint['severity']): SessionHint => ({
  id,
  severity,
  title_de: `Titel ${id}`,
  title_en: `Title ${id}`,
  detail_de: `Text ${id}`,
  detail_en: `Detail ${id}`,
});

describe('session hints', () => {
  afterEach(() => setCurrentLanguage('de'));

  it('shows the hints in their order, in the chosen language, critical ones marked', () => {
    const hints = [hint('game_on_igpu', 'critical'), hint('vram_full', 'warning')];
    const de = sessionHintsPanel(hints, 'cs2');
    expect(de.querySelector('h2')!.textContent).toBe('Hinweise aus der Spielsitzung: cs2');
    expect([...de.querySelectorAll('li')].map((li) => li.dataset.hint)).toEqual(['game_on_igpu', 'vram_full']);
    expect(de.querySelector('li.critical .badge')!.textContent).toBe('Kritisch');
    expect(de.querySelector('li.warning')!.textContent).toBe('WarnungTitel vram_fullText vram_full');
    setCurrentLanguage('en');
    expect(sessionHintsPanel(hints, 'cs2').querySelector('li.warning')!.textContent).toBe('WarningTitle vram_fullDetail vram_full');
  });

  it('tells a clean session from no session', () => {
    expect(sessionHintsPanel([], 'cs2').textContent).toContain('In cs2 ist bisher nichts aufgefallen.');
    expect(sessionHintsPanel([], null).textContent).toContain('Noch keine Spielsitzung.');
  });
});
