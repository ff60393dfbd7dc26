import { describe, expect, it, vi } from 'vitest';
import { chunks, coverKey, createGamesScreen, steamAppId } from './games';
import { InvokeError } from './ipc';
import type { GameConfigEntry, InstalledGame } from './types';

const settle = () => new Promise((r) => setTimeout(r, 0));

function game(id: string, name: string, launcher: string, extra: Partial<InstalledGame> = {}): InstalledGame {
  return { id, name, launcher, install_dir: 'C:\\Games\\' + name, size_bytes: null, config_game_id: null, epic_catalog: null, ...extra };
}

describe('games library', () => {
  it('takes the Steam app id out of the game id', () => {
    const cases: [string, number | null][] = [
      ['steam:730', 730],
      ['steam:4294967295', 4294967295],
      ['steam:4294967296', null],
      ['steam:0', null],
      ['steam:12345678901', null],
      ['steam:73x', null],
      ['gog:730', null],
    ];
    for (const [id, app] of cases) expect(steamAppId(game(id, 'x', 'Steam')), id).toBe(app);
    expect(chunks([1, 2, 3, 4, 5], 2)).toEqual([[1, 2], [3, 4], [5]]);
    expect(coverKey(game('riot-games:v', 'VALORANT', 'Riot Games'))).toBe('publisher:valorant');
  });

  it('asks for Steam covers in requests of 16 distinct ids and nothing online until asked', async () => {
    const games = Array.from({ length: 20 }, (_, i) => game(`steam:${i + 1}`, `Game ${i + 1}`, 'Steam'));
    games.push(game('steam:1', 'Duplicate', 'Steam'));
    const epic = { namespace: 'fn', item_id: '4fe75bbc5a674f4f9b356b5c90567da5' };
    games.push(...Array.from({ length: 5 }, (_, i) => game(`epic-games:${i}`, `Epic ${i}`, 'Epic Games', { epic_catalog: { ...epic, item_id: epic.item_id.slice(0, 31) + i } })));
    games.push(game('rockstar-games:r', 'Red Dead Redemption 2', 'Rockstar Games'));
    const invoke = vi.fn(async (c: string, args?: Record<string, unknown>) => {
      if (c === 'get_installed_games') return games;
      if (c === 'get_steam_game_covers') return Object.fromEntries((args!.appIds as number[]).map((id) => [String(id), 'data:image/jpeg;base64,AAAA']));
      if (c === 'get_epic_game_covers') return {};
      if (c === 'get_game_configs') return [];
      return { 'red dead redemption 2': 'data:image/jpeg;base64,BBBB' };
    });
    const screen = createGamesScreen({ invoke: invoke as never });
    const root = document.createElement('div');
    screen.mount(root);
    await settle();
    await settle();
    const steamCalls = invoke.mock.calls.filter(([c]) => c === 'get_steam_game_covers');
    expect(steamCalls.map(([, a]) => (a!.appIds as number[]).length)).toEqual([16, 4]);
    expect(invoke.mock.calls.some(([c]) => c === 'get_epic_game_covers' || c === 'get_publisher_game_covers')).toBe(false);
    expect(root.querySelectorAll('img.cover').length).toBe(21);
    expect(root.textContent).toContain('Nicht gefunden: GOG, Ubisoft Connect, EA app, Battle.net, Riot Games');

    const button = [...root.querySelectorAll('button')].find((b) => b.textContent === 'Cover aus dem Internet laden')!;
    button.click();
    await settle();
    await settle();
    const epicCalls = invoke.mock.calls.filter(([c]) => c === 'get_epic_game_covers');
    expect(epicCalls.map(([, a]) => (a!.catalogIds as unknown[]).length)).toEqual([4, 1]);
    expect(invoke.mock.calls.find(([c]) => c === 'get_publisher_game_covers')![1]).toEqual({ gameNames: ['Red Dead Redemption 2'] });
    expect(root.querySelector('[data-id="rockstar-games:r"] img')).not.toBeNull();
    screen.unmount!();
  });

  it('shows a failed scan as a failure and an empty library with what to do', async () => {
    const failing = vi.fn(async () => {
      throw new InvokeError('kaputt', 500);
    });
    const root = document.createElement('div');
    const screen = createGamesScreen({ invoke: failing as never });
    screen.mount(root);
    await settle();
    expect(root.querySelector('[role="alert"]')!.textContent).toContain('kaputt');
    screen.unmount!();

    const empty = createGamesScreen({ invoke: vi.fn(async () => []) as never });
    empty.mount(root);
    await settle();
    expect(root.textContent).toContain('Keine installierten Spiele gefunden.');
    expect(root.textContent).toContain('Steam, Epic Games, GOG');
  });

  it('applies and restores a game profile and shows what happened', async () => {
    const entry = (id: string, name: string, extra: Partial<GameConfigEntry> = {}): GameConfigEntry => ({
      game_id: id,
      game_name: name,
      detected: true,
      config_path: `C:\\Users\\Spieler\\${id}.ini`,
      optimized: false,
      has_backup: false,
      expected_fps_gain: 'Competitive settings',
      summary: 'VSync OFF.',
      summary_de: 'V-Sync aus.',
      ...extra,
    });
    let list = [entry('fortnite', 'Fortnite'), entry('gtav', 'GTA V', { detected: false, config_path: '' })];
    const invoke = vi.fn(async (c: string, args?: Record<string, unknown>) => {
      if (c === 'get_installed_games') return [game('epic-games:f', 'Fortnite', 'Epic Games', { config_game_id: 'fortnite' })];
      if (c === 'get_game_configs') return list;
      if (c === 'apply_game_config') {
        expect(args).toEqual({ gameId: 'fortnite' });
        list = [entry('fortnite', 'Fortnite', { optimized: true, has_backup: true }), list[1]!];
        return list;
      }
      if (c === 'restore_game_config') throw new InvokeError('Restore failed: access denied', 500);
      return {};
    });
    const root = document.createElement('div');
    const screen = createGamesScreen({ invoke: invoke as never });
    screen.mount(root);
    await settle();
    await settle();
    const button = (sel: string) => root.querySelector<HTMLButtonElement>(sel)!;
    expect(root.textContent).toContain('1 von 2 Spielen auf diesem PC gefunden');
    expect(button('[data-apply="gtav"]').disabled).toBe(true);
    expect(button('[data-restore="fortnite"]').disabled).toBe(true);
    expect(root.querySelector('[data-profile="fortnite"]')!.textContent).toContain('V-Sync aus.');

    button('[data-apply="fortnite"]').click();
    expect(button('[data-apply="fortnite"]').disabled).toBe(true);
    await settle();
    expect(root.textContent).toContain('Profil für Fortnite angewendet.');
    expect(root.querySelector('[data-profile="fortnite"]')!.textContent).toContain('Profil aktiv');
    const cardBadge = root.querySelector<HTMLElement>('[data-id="epic-games:f"] .badge.on')!;
    expect([cardBadge.textContent, cardBadge.title]).toEqual(['Profil aktiv', 'Profil: Fortnite']);

    button('[data-restore="fortnite"]').click();
    await settle();
    await settle();
    expect(root.querySelector('[role="alert"]')!.textContent).toBe(
      'Fortnite nicht wiederhergestellt: Restore failed: access denied',
    );
    expect(button('[data-restore="fortnite"]').disabled).toBe(false);
    screen.unmount!();
  });

  it('asks before a profile goes into a game that runs', async () => {
    const entry: GameConfigEntry = {
      game_id: 'cs2',
      game_name: 'Counter-Strike 2 (CS2)',
      detected: true,
      config_path: 'C:\\cs2_video.txt',
      optimized: false,
      has_backup: false,
      expected_fps_gain: 'x',
      summary: 'x',
      summary_de: 'x',
      running: true,
    };
    const invoke = vi.fn(async (c: string) => (c === 'get_game_configs' ? [entry] : c === 'get_installed_games' ? [] : {}));
    const asked: string[] = [];
    const root = document.createElement('div');
    createGamesScreen({ invoke: invoke as never, confirm: (q) => (asked.push(q), false) }).mount(root);
    await settle();
    await settle();
    root.querySelector<HTMLButtonElement>('[data-apply="cs2"]')!.click();
    await settle();
    expect(asked[0]).toMatch(/^Counter-Strike 2 \(CS2\) läuft gerade\./);
    expect(invoke).not.toHaveBeenCalledWith('apply_game_config', expect.anything());
    expect(root.textContent).toContain('Profil für Counter-Strike 2 (CS2) nicht angewendet: das Spiel läuft.');
    expect(root.querySelector<HTMLButtonElement>('[data-apply="cs2"]')!.disabled).toBe(false);
  });
});
