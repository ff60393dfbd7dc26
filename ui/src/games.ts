// The games library: the installed games of every launcher, grouped by launcher,
// with their covers. Steam covers come from the local Steam cache at once; covers
// from the internet (Epic, Riot, Rockstar) only when the player asks for them.
// Below it the games' settings-file profiles, applied and restored one game at a time.
import { h } from './dom';
import { formatBytes } from './format';
import { currentLanguage, pick } from './i18n';
import { invoke as realInvoke } from './ipc';
import type { Screen } from './screens';
import type { EpicCatalogId, GameConfigEntry, InstalledGame } from './types';
import { badge, panel, statusLine, table } from './widgets';

type Invoke = typeof realInvoke;

const texts = {
  de: {
    title: 'Spielebibliothek',
    loading: 'Installierte Spiele werden gesucht …',
    failed: 'Die Spiele können nicht gelesen werden: ',
    rescan: 'Neu einlesen',
    count: (games: number, launchers: number) =>
      `${games} ${games === 1 ? 'Spiel' : 'Spiele'} in ${launchers} ${launchers === 1 ? 'Launcher' : 'Launchern'}`,
    none: 'Keine installierten Spiele gefunden.',
    noneHint:
      'Unterstützt werden Steam, Epic Games, GOG, Ubisoft Connect, EA app, Battle.net, Riot Games und Rockstar Games. Installiere ein Spiel über einen dieser Launcher und lies die Bibliothek neu ein.',
    absent: 'Nicht gefunden',
    absentHint: (names: string) =>
      `Keine Spiele von ${names}. Ist der Launcher installiert und hat er Spiele eingetragen, erscheinen sie nach „Neu einlesen“.`,
    coversLoading: 'Cover werden geladen …',
    coversFailed: 'Cover konnten nicht geladen werden: ',
    onlineCovers: 'Cover aus dem Internet laden',
    onlineHint: 'Für Epic-, Riot- und Rockstar-Spiele werden Cover bei den Stores und Herstellern abgefragt.',
    onlineDone: (n: number) => `${n} ${n === 1 ? 'Cover' : 'Cover'} aus dem Internet geladen.`,
    profile: 'Profil',
    size: 'Größe',
    folder: 'Ordner',
    noCover: 'Kein Cover',
    profilesTitle: 'Spielprofile',
    profilesIntro:
      'Schnellere Grafikeinstellungen, direkt in die Einstellungsdatei des Spiels geschrieben. Vor der ersten Änderung wird die Datei gesichert; „Wiederherstellen“ legt das Original zurück. Das Spiel dabei geschlossen lassen – es schreibt seine Einstellungen beim Beenden selbst zurück.',
    profilesLoading: 'Einstellungsdateien werden gesucht …',
    profilesFailed: 'Die Spielprofile können nicht gelesen werden: ',
    profilesCount: (found: number, all: number) => `${found} von ${all} Spielen auf diesem PC gefunden`,
    colGame: 'Spiel',
    colState: 'Zustand',
    colProfile: 'Profil',
    colFile: 'Einstellungsdatei',
    colActions: 'Aktion',
    found: 'Gefunden',
    notFound: 'Nicht gefunden',
    active: 'Profil aktiv',
    profileReady: 'Profil verfügbar',
    saved: 'Original gesichert',
    notFoundHint: 'Noch keine Einstellungsdatei – das Spiel einmal starten.',
    apply: 'Anwenden',
    runningAsk: (game: string) =>
      `${game} läuft gerade. Das Spiel schreibt seine Einstellungen selbst zurück und überschreibt das Profil — schließe es besser zuerst. Trotzdem anwenden?`,
    runningCancelled: (game: string) => `Profil für ${game} nicht angewendet: das Spiel läuft.`,
    restore: 'Wiederherstellen',
    applying: (name: string) => `Profil für ${name} wird angewendet …`,
    restoring: (name: string) => `Original von ${name} wird wiederhergestellt …`,
    applied: (name: string) => `Profil für ${name} angewendet.`,
    restored: (name: string) => `Originaleinstellungen von ${name} wiederhergestellt.`,
    applyFailed: (name: string) => `Profil für ${name} nicht angewendet: `,
    restoreFailed: (name: string) => `${name} nicht wiederhergestellt: `,
  },
  en: {
    title: 'Games library',
    loading: 'Looking for installed games …',
    failed: 'The games cannot be read: ',
    rescan: 'Scan again',
    count: (games: number, launchers: number) =>
      `${games} ${games === 1 ? 'game' : 'games'} in ${launchers} ${launchers === 1 ? 'launcher' : 'launchers'}`,
    none: 'No installed games found.',
    noneHint:
      'Supported are Steam, Epic Games, GOG, Ubisoft Connect, EA app, Battle.net, Riot Games and Rockstar Games. Install a game through one of them and scan again.',
    absent: 'Not found',
    absentHint: (names: string) =>
      `No games from ${names}. When the launcher is installed and has games registered, they appear after “Scan again”.`,
    coversLoading: 'Loading covers …',
    coversFailed: 'Covers could not be loaded: ',
    onlineCovers: 'Load covers from the internet',
    onlineHint: 'For Epic, Riot and Rockstar games the covers are asked of the stores and publishers.',
    onlineDone: (n: number) => `${n} ${n === 1 ? 'cover' : 'covers'} loaded from the internet.`,
    profile: 'Profile',
    size: 'Size',
    folder: 'Folder',
    noCover: 'No cover',
    profilesTitle: 'Game profiles',
    profilesIntro:
      "Faster graphics settings, written straight into the game's settings file. The file is backed up before the first change; “Restore” puts the original back. Keep the game closed meanwhile – it writes its own settings back when it exits.",
    profilesLoading: 'Looking for settings files …',
    profilesFailed: 'The game profiles cannot be read: ',
    profilesCount: (found: number, all: number) => `${found} of ${all} games found on this PC`,
    colGame: 'Game',
    colState: 'State',
    colProfile: 'Profile',
    colFile: 'Settings file',
    colActions: 'Action',
    found: 'Found',
    notFound: 'Not found',
    active: 'Profile active',
    profileReady: 'Profile available',
    saved: 'Original backed up',
    notFoundHint: 'No settings file yet – launch the game once.',
    apply: 'Apply',
    runningAsk: (game: string) =>
      `${game} is running. The game writes its settings back itself and overwrites the profile — better close it first. Apply anyway?`,
    runningCancelled: (game: string) => `Profile for ${game} not applied: the game is running.`,
    restore: 'Restore',
    applying: (name: string) => `Applying the profile for ${name} …`,
    restoring: (name: string) => `Restoring the original of ${name} …`,
    applied: (name: string) => `Profile for ${name} applied.`,
    restored: (name: string) => `Original settings of ${name} restored.`,
    applyFailed: (name: string) => `Profile for ${name} not applied: `,
    restoreFailed: (name: string) => `${name} not restored: `,
  },
};

/** The launchers in the order the library scans them. */
export const LAUNCHERS = [
  'Steam',
  'Epic Games',
  'GOG',
  'Ubisoft Connect',
  'EA app',
  'Battle.net',
  'Riot Games',
  'Rockstar Games',
] as const;

export const STEAM_COVERS_PER_REQUEST = 16;
export const EPIC_COVERS_PER_REQUEST = 4;

/** The Steam app id of a Steam game: the 1 to 10 digits after "steam:", 1 to 4294967295. */
export function steamAppId(game: InstalledGame): number | null {
  const m = /^steam:(\d{1,10})$/.exec(game.id);
  if (!m) return null;
  const n = Number(m[1]);
  return n >= 1 && n <= 4294967295 ? n : null;
}

export function chunks<T>(items: T[], size: number): T[][] {
  const out: T[][] = [];
  for (let i = 0; i < items.length; i += size) out.push(items.slice(i, i + size));
  return out;
}

export function epicKey(id: EpicCatalogId): string {
  return `${id.namespace}:${id.item_id}`;
}

/** The key under which a game's cover is kept on the page. */
export function coverKey(game: InstalledGame): string | null {
  const app = steamAppId(game);
  if (app !== null) return `steam:${app}`;
  if (game.epic_catalog) return `epic:${epicKey(game.epic_catalog)}`;
  if (game.launcher === 'Riot Games' || game.launcher === 'Rockstar Games') return `publisher:${game.name.toLowerCase()}`;
  return null;
}

export interface GamesDeps {
  invoke?: Invoke;
  /** Asks the player a yes/no question. */
  confirm?: (question: string) => boolean;
}

function initials(name: string): string {
  return name
    .split(/\s+/)
    .filter((w) => /^[\p{L}\p{N}]/u.test(w))
    .slice(0, 3)
    .map((w) => w[0]!.toUpperCase())
    .join('');
}

export function createGamesScreen(deps: GamesDeps = {}): Screen {
  const invoke = deps.invoke ?? realInvoke;
  const confirm = deps.confirm ?? ((q: string) => window.confirm(q));
  const covers = new Map<string, string>();
  let games: InstalledGame[] = [];
  let status: HTMLElement | null = null;
  let coverStatus: HTMLElement | null = null;
  let list: HTMLElement | null = null;
  let onlineButton: HTMLButtonElement | null = null;
  let generation = 0;
  let profiles: GameConfigEntry[] = [];
  let profileList: HTMLElement | null = null;
  let profileStatus: HTMLElement | null = null;
  let profileBusy = false;

  function coverOf(game: InstalledGame, tx: typeof texts.de): HTMLElement {
    const key = coverKey(game);
    const url = key ? covers.get(key) : undefined;
    if (url) return h('img', { class: 'cover', src: url, alt: game.name, loading: 'lazy' });
    return h('div', { class: 'cover placeholder', title: tx.noCover, 'data-cover': key ?? '' }, initials(game.name));
  }

  function profileBadge(id: string, tx: typeof texts.de): HTMLElement {
    const entry = profiles.find((p) => p.game_id === id);
    const text = entry?.optimized ? tx.active : tx.profileReady;
    const b = badge(text, entry?.optimized ? 'on' : 'info');
    b.title = `${tx.profile}: ${entry?.game_name ?? id}`;
    return b;
  }

  function renderProfiles(): void {
    if (!profileList) return;
    const tx = pick(texts);
    const english = currentLanguage() === 'en';
    const actions = (p: GameConfigEntry): HTMLElement => {
      const apply = h('button', { type: 'button', 'data-apply': p.game_id, disabled: profileBusy || !p.detected }, tx.apply);
      apply.addEventListener('click', () => void act('apply', p));
      const restore = h(
        'button',
        { type: 'button', class: 'secondary', 'data-restore': p.game_id, disabled: profileBusy || !p.has_backup },
        tx.restore,
      );
      restore.addEventListener('click', () => void act('restore', p));
      return h('div', { class: 'row-actions' }, apply, restore);
    };
    const state = (p: GameConfigEntry): HTMLElement =>
      h(
        'div',
        { class: 'badges' },
        p.detected ? badge(tx.found, 'on') : badge(tx.notFound),
        p.optimized ? badge(tx.active, 'on') : null,
        p.has_backup ? badge(tx.saved, 'info') : null,
      );
    const profile = (p: GameConfigEntry): HTMLElement =>
      h('div', {}, h('strong', {}, p.expected_fps_gain), h('div', { class: 'note' }, english ? p.summary : p.summary_de));
    const file = (p: GameConfigEntry): Node =>
      p.detected ? h('code', { class: 'path' }, p.config_path) : h('span', { class: 'note' }, tx.notFoundHint);
    profileList.replaceChildren(
      table<GameConfigEntry>(
        [
          { label: tx.colGame, cell: (p) => p.game_name },
          { label: tx.colState, cell: state, wrap: true },
          { label: tx.colProfile, cell: profile, wrap: true },
          { label: tx.colFile, cell: file, wrap: true },
          { label: tx.colActions, cell: actions },
        ],
        profiles,
        (p) => ({ 'data-profile': p.game_id, class: p.detected ? '' : 'absent' }),
      ),
    );
  }

  async function loadProfiles(): Promise<void> {
    const tx = pick(texts);
    profileStatus?.replaceChildren(statusLine(tx.profilesLoading));
    try {
      profiles = await invoke<GameConfigEntry[]>('get_game_configs');
    } catch (err) {
      profileStatus?.replaceChildren(statusLine(tx.profilesFailed + (err as Error).message, true));
      return;
    }
    profileStatus?.replaceChildren(statusLine(tx.profilesCount(profiles.filter((p) => p.detected).length, profiles.length)));
    renderProfiles();
    render();
  }

  async function act(kind: 'apply' | 'restore', entry: GameConfigEntry): Promise<void> {
    const tx = pick(texts);
    if (profileBusy) return;
    profileBusy = true;
    renderProfiles();
    // A running game writes its settings file itself, over the profile, at the latest when it ends.
    if (kind === 'apply') {
      const now = await invoke<GameConfigEntry[]>('get_game_configs').catch(() => profiles);
      const running = now.find((p) => p.game_id === entry.game_id)?.running ?? entry.running;
      if (running && !confirm(tx.runningAsk(entry.game_name))) {
        profileBusy = false;
        renderProfiles();
        profileStatus?.replaceChildren(statusLine(tx.runningCancelled(entry.game_name)));
        return;
      }
    }
    profileStatus?.replaceChildren(statusLine(kind === 'apply' ? tx.applying(entry.game_name) : tx.restoring(entry.game_name)));
    try {
      profiles =
        kind === 'apply'
          ? await invoke<GameConfigEntry[]>('apply_game_config', { gameId: entry.game_id })
          : await invoke<GameConfigEntry[]>('restore_game_config', { gameId: entry.game_id });
      profileStatus?.replaceChildren(statusLine(kind === 'apply' ? tx.applied(entry.game_name) : tx.restored(entry.game_name)));
    } catch (err) {
      const what = kind === 'apply' ? tx.applyFailed(entry.game_name) : tx.restoreFailed(entry.game_name);
      profileStatus?.replaceChildren(statusLine(what + (err as Error).message, true));
      // A backup may have been taken before the step that failed.
      profiles = await invoke<GameConfigEntry[]>('get_game_configs').catch(() => profiles);
    } finally {
      profileBusy = false;
      renderProfiles();
      render();
    }
  }

  function card(game: InstalledGame, tx: typeof texts.de): HTMLElement {
    const meta = [game.size_bytes !== null ? `${tx.size}: ${formatBytes(game.size_bytes)}` : null]
      .filter(Boolean)
      .join(' · ');
    return h(
      'article',
      { class: 'game', 'data-id': game.id, title: `${tx.folder}: ${game.install_dir}` },
      coverOf(game, tx),
      h('div', { class: 'game-name' }, game.name),
      meta ? h('div', { class: 'game-meta' }, meta) : null,
      game.config_game_id ? profileBadge(game.config_game_id, tx) : null,
    );
  }

  function render(): void {
    if (!list || !status) return;
    const tx = pick(texts);
    const present = LAUNCHERS.filter((l) => games.some((g) => g.launcher === l));
    const absent = LAUNCHERS.filter((l) => !present.includes(l));
    if (!games.length) {
      status.replaceChildren(statusLine(tx.none));
      list.replaceChildren(panel(tx.none, h('p', { class: 'note' }, tx.noneHint)));
      return;
    }
    status.replaceChildren(statusLine(tx.count(games.length, present.length)));
    const groups = present.map((launcher) => {
      const own = games.filter((g) => g.launcher === launcher);
      const grid = h('div', { class: 'game-grid' }, ...own.map((g) => card(g, tx)));
      // Launchers with few games share a row; covers keep one size everywhere.
      grid.style.gridTemplateColumns = `repeat(${Math.min(own.length, 6)}, 140px)`;
      return panel(launcher, grid);
    });
    const missing = absent.length
      ? panel(`${tx.absent}: ${absent.join(', ')}`, h('p', { class: 'note' }, tx.absentHint(absent.join(', '))))
      : null;
    list.replaceChildren(...groups, ...(missing ? [missing] : []));
  }

  async function loadSteamCovers(run: number): Promise<void> {
    const ids = [...new Set(games.map(steamAppId).filter((n): n is number => n !== null))];
    for (const batch of chunks(ids, STEAM_COVERS_PER_REQUEST)) {
      const map = await invoke<Record<string, string>>('get_steam_game_covers', { appIds: batch });
      if (run !== generation) return;
      for (const [id, url] of Object.entries(map)) covers.set(`steam:${id}`, url);
      render();
    }
  }

  async function loadOnlineCovers(): Promise<number> {
    const run = generation;
    let loaded = 0;
    const epic = new Map<string, EpicCatalogId>();
    for (const g of games) if (g.epic_catalog) epic.set(epicKey(g.epic_catalog), g.epic_catalog);
    for (const batch of chunks([...epic.values()], EPIC_COVERS_PER_REQUEST)) {
      const map = await invoke<Record<string, string>>('get_epic_game_covers', { catalogIds: batch });
      if (run !== generation) return loaded;
      for (const [key, url] of Object.entries(map)) {
        covers.set(`epic:${key}`, url);
        loaded++;
      }
      render();
    }
    const names = [
      ...new Set(games.filter((g) => g.launcher === 'Riot Games' || g.launcher === 'Rockstar Games').map((g) => g.name)),
    ];
    if (names.length) {
      const map = await invoke<Record<string, string>>('get_publisher_game_covers', { gameNames: names });
      if (run !== generation) return loaded;
      for (const [key, url] of Object.entries(map)) {
        covers.set(`publisher:${key}`, url);
        loaded++;
      }
      render();
    }
    return loaded;
  }

  async function scan(): Promise<void> {
    if (!status || !list) return;
    const tx = pick(texts);
    const run = ++generation;
    status.replaceChildren(statusLine(tx.loading));
    coverStatus?.replaceChildren();
    void loadProfiles();
    try {
      games = await invoke<InstalledGame[]>('get_installed_games');
    } catch (err) {
      if (run === generation) status?.replaceChildren(statusLine(tx.failed + (err as Error).message, true));
      return;
    }
    if (run !== generation) return;
    render();
    if (onlineButton) onlineButton.disabled = !games.some((g) => g.epic_catalog || g.launcher === 'Riot Games' || g.launcher === 'Rockstar Games');
    if (!games.some((g) => steamAppId(g) !== null)) return;
    coverStatus?.replaceChildren(statusLine(tx.coversLoading));
    try {
      await loadSteamCovers(run);
      if (run === generation) coverStatus?.replaceChildren();
    } catch (err) {
      if (run === generation) coverStatus?.replaceChildren(statusLine(tx.coversFailed + (err as Error).message, true));
    }
  }

  async function online(): Promise<void> {
    const tx = pick(texts);
    if (onlineButton) onlineButton.disabled = true;
    coverStatus?.replaceChildren(statusLine(tx.coversLoading));
    try {
      const n = await loadOnlineCovers();
      coverStatus?.replaceChildren(statusLine(tx.onlineDone(n)));
    } catch (err) {
      coverStatus?.replaceChildren(statusLine(tx.coversFailed + (err as Error).message, true));
    } finally {
      if (onlineButton) onlineButton.disabled = false;
    }
  }

  return {
    id: 'games',
    get label() {
      return pick(texts).title;
    },
    mount(root) {
      const tx = pick(texts);
      const again = h('button', { type: 'button' }, tx.rescan);
      again.addEventListener('click', () => void scan());
      onlineButton = h('button', { type: 'button', class: 'secondary', title: tx.onlineHint, disabled: true }, tx.onlineCovers);
      onlineButton.addEventListener('click', () => void online());
      status = h('div', {});
      coverStatus = h('div', {});
      list = h('div', { class: 'library' });
      profileStatus = h('div', {});
      profileList = h('div', { class: 'profiles' });
      root.replaceChildren(
        h('div', { class: 'screen-head' }, h('h1', {}, tx.title), status, again, onlineButton),
        coverStatus,
        list,
        panel(tx.profilesTitle, h('p', { class: 'note' }, tx.profilesIntro), profileStatus, profileList),
      );
      void scan();
    },
    unmount() {
      generation++;
      status = coverStatus = list = profileStatus = profileList = null;
      onlineButton = null;
    },
    refresh() {
      void scan();
    },
  };
}
