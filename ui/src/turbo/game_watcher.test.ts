import { describe, expect, it, vi } from 'vitest';
import { gameWatcherPanels, triggerWith, watcherPhase, type GameWatcherStatus } from './game_watcher';

const waiting: GameWatcherStatus = {
  enabled: true,
  auto_apply_display_clarity: false,
  active_game_name: null,
  active_game_pid: null,
  auto_boosted: false,
  sessions_triggered: 0,
  status_note: 'Bereit · Wartet auf Spielstart (0 % Injection).',
  session_hints: [],
  session_hints_game: null,
  grace_remaining_secs: null,
};

describe('game watcher panel', () => {
  it.each([
    [{}, 'waiting'],
    [{ enabled: false }, 'paused'],
    [{ active_game_name: 'cs2.exe', active_game_pid: 7300 }, 'detected'],
    [{ active_game_name: 'cs2.exe', active_game_pid: 7300, auto_boosted: true }, 'boosted'],
    [{ active_game_name: 'cs2.exe', active_game_pid: 7300, auto_boosted: true, grace_remaining_secs: 4 }, 'grace'],
  ] as [Partial<GameWatcherStatus>, string][])('%o is %s', (change, phase) => {
    expect(watcherPhase({ ...waiting, ...change })).toBe(phase);
  });

  it('shows the countdown and the session, and switches the trigger off', () => {
    const onToggle = vi.fn();
    const el = gameWatcherPanels(
      { ...waiting, active_game_name: 'cs2.exe', active_game_pid: 7300, auto_boosted: true, grace_remaining_secs: 4, session_hints_game: 'cs2' },
      null,
      null,
      onToggle,
    );
    expect(el.textContent).toContain('Rollback in 4 s');
    expect(el.textContent).toContain('cs2.exe (PID 7300)');
    expect(el.textContent).toContain('In cs2 ist bisher nichts aufgefallen.');
    el.querySelector<HTMLButtonElement>('button[data-action="toggle-trigger"]')!.click();
    expect(onToggle).toHaveBeenCalledWith(false);
  });

  it('keeps the stored grace period when the trigger is switched', () => {
    expect(triggerWith({ enabled: true, auto_apply_display_clarity: true, grace_period_secs: 20 }, false)).toEqual({
      enabled: false,
      auto_apply_display_clarity: true,
      grace_period_secs: 20,
    });
  });
});
