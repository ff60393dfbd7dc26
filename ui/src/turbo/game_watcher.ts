// The game watcher on the turbo screen: whether it waits for a game, follows one,
// has boosted it or counts down to the rollback, the switch of the automatic
// trigger, and the hints of the last game session.
import { h } from '../dom';
import { pick, twin } from '../i18n';
import { sessionHintsPanel } from './hints';
import type { AutoGameTriggerConfig, SessionHint } from '../types';
import { badge, facts, panel, statusLine } from '../widgets';

export interface GameWatcherStatus {
  enabled: boolean;
  auto_apply_display_clarity: boolean;
  active_game_name: string | null;
  active_game_pid: number | null;
  auto_boosted: boolean;
  sessions_triggered: number;
  status_note: string;
  status_note_en?: string;
  session_hints: SessionHint[];
  session_hints_game: string | null;
  grace_remaining_secs?: number | null;
}

export type WatcherPhase = 'paused' | 'waiting' | 'detected' | 'boosted' | 'grace';

const texts = {
  de: {
    title: 'Auto-Game-Trigger',
    phase: { paused: 'Pausiert', waiting: 'Wartet auf Spielstart', detected: 'Spiel erkannt', boosted: 'Spiel läuft · Turbo aktiv', grace: 'Spiel beendet' } as Record<WatcherPhase, string>,
    grace: (s: number) => `Rollback in ${s} s`,
    game: 'Spiel',
    sessions: 'Automatische Boosts seit Start',
    on: 'Trigger einschalten',
    off: 'Trigger ausschalten',
    failed: 'Der Spielwächter antwortet nicht: ',
    saveFailed: 'Trigger nicht gespeichert: ',
  },
  en: {
    title: 'Auto game trigger',
    phase: { paused: 'Paused', waiting: 'Waiting for a game', detected: 'Game detected', boosted: 'Game running · turbo on', grace: 'Game ended' } as Record<WatcherPhase, string>,
    grace: (s: number) => `Rollback in ${s} s`,
    game: 'Game',
    sessions: 'Automatic boosts since start',
    on: 'Switch trigger on',
    off: 'Switch trigger off',
    failed: 'The game watcher does not answer: ',
    saveFailed: 'Trigger not saved: ',
  },
};

export function watcherPhase(s: GameWatcherStatus): WatcherPhase {
  if (s.grace_remaining_secs != null) return 'grace';
  if (s.active_game_pid !== null) return s.auto_boosted ? 'boosted' : 'detected';
  return s.enabled ? 'waiting' : 'paused';
}

const PHASE_KIND: Record<WatcherPhase, string> = { paused: 'warn', waiting: 'info', detected: 'info', boosted: 'on', grace: 'warn' };

/** The watcher's panel and the session hints; onToggle switches the trigger (null while no settings are known). */
export function gameWatcherPanels(
  status: GameWatcherStatus | null,
  error: string | null,
  message: string | null,
  onToggle: ((enabled: boolean) => void) | null,
): HTMLElement {
  const tx = pick(texts);
  if (!status) return panel(tx.title, error ? statusLine(tx.failed + error, true) : null);
  const phase = watcherPhase(status);
  const toggle = onToggle
    ? h('button', { type: 'button', class: 'secondary', 'data-action': 'toggle-trigger' }, status.enabled ? tx.off : tx.on)
    : null;
  toggle?.addEventListener('click', () => onToggle?.(!status.enabled));
  const watcher = panel(
    tx.title,
    h(
      'p',
      { class: 'badges', 'data-phase': phase },
      badge(tx.phase[phase], PHASE_KIND[phase]),
      phase === 'grace' ? badge(tx.grace(status.grace_remaining_secs ?? 0), 'warn') : null,
    ),
    h('p', { class: 'note' }, twin(status, 'status_note')),
    facts([
      [tx.game, status.active_game_name ? `${status.active_game_name} (PID ${status.active_game_pid})` : null],
      [tx.sessions, String(status.sessions_triggered)],
    ]),
    toggle,
    error ? statusLine(tx.failed + error, true) : null,
    message ? statusLine(tx.saveFailed + message, true) : null,
  );
  return h('div', { class: 'cards' }, watcher, sessionHintsPanel(status.session_hints, status.session_hints_game));
}

export function triggerWith(config: AutoGameTriggerConfig | null, enabled: boolean): AutoGameTriggerConfig {
  return { auto_apply_display_clarity: false, grace_period_secs: 6, ...config, enabled };
}
