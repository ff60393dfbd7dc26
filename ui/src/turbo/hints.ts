// The in-game incident hints of the last game session: what held the game back
// (heat, power, full video or system memory, a throttled processor, the wrong
// graphics chip) and what to do about it, in the player's language.
import { h } from '../dom';
import { currentLanguage, pick } from '../i18n';
import type { SessionHint } from '../types';
import { badge, panel } from '../widgets';

const texts = {
  de: {
    title: (game: string) => `Hinweise aus der Spielsitzung: ${game}`,
    titleNone: 'Hinweise aus der Spielsitzung',
    noSession: 'Noch keine Spielsitzung. Sobald ein Spiel läuft, wird alle 10 Sekunden gemessen, was es bremst.',
    clean: (game: string) => `In ${game} ist bisher nichts aufgefallen.`,
    critical: 'Kritisch',
    warning: 'Warnung',
  },
  en: {
    title: (game: string) => `Hints from the game session: ${game}`,
    titleNone: 'Hints from the game session',
    noSession: 'No game session yet. While a game runs, what holds it back is measured every 10 seconds.',
    clean: (game: string) => `Nothing stood out in ${game} so far.`,
    critical: 'Critical',
    warning: 'Warning',
  },
};

/** The session's hints as a panel; game is the session's game label (null before the first game). */
export function sessionHintsPanel(hints: SessionHint[], game: string | null): HTMLElement {
  const tx = pick(texts);
  const english = currentLanguage() === 'en';
  if (game === null) return panel(tx.titleNone, h('p', { class: 'note' }, tx.noSession));
  if (!hints.length) return panel(tx.title(game), h('p', { class: 'note' }, tx.clean(game)));
  const items = hints.map((hint) =>
    h(
      'li',
      { class: `hint ${hint.severity}`, 'data-hint': hint.id },
      h(
        'div',
        { class: 'hint-head' },
        badge(hint.severity === 'critical' ? tx.critical : tx.warning, hint.severity === 'critical' ? 'protected' : 'warn'),
        h('strong', {}, english ? hint.title_en : hint.title_de),
      ),
      h('p', {}, english ? hint.detail_en : hint.detail_de),
    ),
  );
  return panel(tx.title(game), h('ul', { class: 'hints' }, ...items));
}
