// The memory part of the Windows optimisation screen: the RAM audit (modules,
// speed, the games worth preloading), the memory compression switch and the game
// preload with its progress.
import { h } from '../dom';
import { formatMebibytes, formatNumber } from '../format';
import { pick, twin } from '../i18n';
import { invoke as realInvoke } from '../ipc';
import { badge, facts, panel, statusLine, table } from '../widgets';

type Invoke = typeof realInvoke;

export interface RamPreloadResult {
  game_name: string;
  folder_path: string;
  files_cached: number;
  preloaded_mb: number;
  duration_ms: number;
  read_speed_mb_s: number;
  summary: string;
  summary_en?: string;
}

export interface DetectedGame {
  game_id: string;
  name: string;
  source: string;
  folder_path: string;
  estimated_size_mb: number;
  name_en?: string;
}

export interface RamHardwareAudit {
  stick_count: number;
  manufacturer: string;
  total_ram_gb: number;
  available_ram_gb: number;
  configured_speed_mts: number;
  rated_speed_mts: number;
  ddr_generation: string;
  xmp_expo_likely_off: boolean;
  memory_compression_enabled: boolean | null;
  recommended_preload_budget_mb: number;
  recommendation: string;
  recommendation_en?: string;
  last_preload: RamPreloadResult | null;
  detected_games: DetectedGame[];
}

export interface PreloadProgress {
  running: boolean;
  phase: 'idle' | 'walk' | 'read' | 'done' | 'failed';
  game_name: string;
  folder_path: string;
  files_found: number;
  files_selected: number;
  selected_bytes: number;
  budget_bytes: number;
  bytes_read: number;
  files_read: number;
}

const texts = {
  de: {
    auditTitle: 'Arbeitsspeicher',
    loading: 'Arbeitsspeicher wird geprüft …',
    failed: 'Das RAM-Audit kann nicht gelesen werden: ',
    modules: 'Module',
    modulesValue: (n: number, maker: string) => (n > 0 ? `${n} × ${maker}` : `nicht gemeldet (${maker})`),
    generation: 'Typ',
    speed: 'Takt',
    speedValue: (c: number, r: number) => (c > 0 ? `${formatNumber(c)} MT/s (Modul-Nennwert ${formatNumber(r)} MT/s)` : 'nicht gemeldet'),
    xmpOff: 'XMP/EXPO vermutlich aus',
    xmpOk: 'Takt passt',
    ram: 'Belegt',
    ramValue: (used: number, total: number) => `${formatNumber(used, 1)} GB von ${formatNumber(total, 1)} GB`,
    budget: 'Empfohlenes Vorlade-Budget',
    compressionTitle: 'Speicherkomprimierung',
    compressionOn: 'Windows komprimiert Arbeitsspeicher (an)',
    compressionOff: 'Speicherkomprimierung ist aus',
    compressionUnknown: 'Zustand unbekannt – nur mit Administratorrechten lesbar und schaltbar.',
    compressionHint: 'Aus spart Prozessorzeit beim Spielen, wenn genug RAM frei ist; an hält mehr Daten im RAM.',
    turnOff: 'Ausschalten',
    turnOn: 'Einschalten',
    switching: 'Wird umgeschaltet …',
    switched: (on: boolean): string => (on ? 'Speicherkomprimierung eingeschaltet.' : 'Speicherkomprimierung ausgeschaltet.'),
    switchFailed: 'Umschalten fehlgeschlagen: ',
    preloadTitle: 'Spiel in den RAM vorladen',
    preloadHint: 'Liest die großen Dateien eines Spiels einmal, damit Windows sie im Datei-Cache behält und das Spiel schneller lädt.',
    gamesTitle: 'Erkannte Spiele',
    colGame: 'Spiel',
    colSource: 'Quelle',
    colSize: 'Größe (mind.)',
    take: 'Auswählen',
    noGames: 'Keine Spiele-Ordner mit mindestens 10 MB gefunden.',
    gameName: 'Spielname',
    folder: 'Spiel-Ordner',
    pick: 'Ordner wählen …',
    pickFailed: 'Ordnerauswahl fehlgeschlagen: ',
    budgetLabel: 'Höchstens (MB)',
    budgetAuto: (mb: number) => `automatisch (${formatNumber(mb)} MB)`,
    start: 'Vorladen',
    needFolder: 'Bitte zuerst einen Spiel-Ordner wählen.',
    badBudget: 'Das Budget muss eine ganze Zahl ab 0 sein.',
    walking: (n: number) => `Dateien werden gesucht … ${formatNumber(n)} gefunden`,
    reading: (read: number, all: number, files: number) =>
      `${formatMebibytes(read / 1048576)} von ${formatMebibytes(all / 1048576)} gelesen (${formatNumber(files)} ${files === 1 ? 'Datei' : 'Dateien'})`,
    starting: 'Vorladung startet …',
    preloadFailed: 'Vorladen fehlgeschlagen: ',
    lastTitle: 'Letzte Vorladung',
    files: 'Dateien',
    amount: 'Vorgeladen',
    duration: 'Dauer',
    speedRead: 'Lesegeschwindigkeit',
  },
  en: {
    auditTitle: 'Memory',
    loading: 'Checking the memory …',
    failed: 'The RAM audit cannot be read: ',
    modules: 'Modules',
    modulesValue: (n: number, maker: string) => (n > 0 ? `${n} × ${maker}` : `not reported (${maker})`),
    generation: 'Type',
    speed: 'Speed',
    speedValue: (c: number, r: number) => (c > 0 ? `${formatNumber(c)} MT/s (module rating ${formatNumber(r)} MT/s)` : 'not reported'),
    xmpOff: 'XMP/EXPO probably off',
    xmpOk: 'Speed is fine',
    ram: 'In use',
    ramValue: (used: number, total: number) => `${formatNumber(used, 1)} GB of ${formatNumber(total, 1)} GB`,
    budget: 'Recommended preload budget',
    compressionTitle: 'Memory compression',
    compressionOn: 'Windows compresses memory (on)',
    compressionOff: 'Memory compression is off',
    compressionUnknown: 'State unknown – only readable and switchable with administrator rights.',
    compressionHint: 'Off saves processor time while gaming when enough RAM is free; on keeps more data in RAM.',
    turnOff: 'Turn off',
    turnOn: 'Turn on',
    switching: 'Switching …',
    switched: (on: boolean): string => (on ? 'Memory compression turned on.' : 'Memory compression turned off.'),
    switchFailed: 'Switching failed: ',
    preloadTitle: 'Preload a game into RAM',
    preloadHint: "Reads a game's large files once so that Windows keeps them in its file cache and the game loads faster.",
    gamesTitle: 'Detected games',
    colGame: 'Game',
    colSource: 'Source',
    colSize: 'Size (at least)',
    take: 'Choose',
    noGames: 'No game folders of at least 10 MB found.',
    gameName: 'Game name',
    folder: 'Game folder',
    pick: 'Choose folder …',
    pickFailed: 'Choosing the folder failed: ',
    budgetLabel: 'At most (MB)',
    budgetAuto: (mb: number) => `automatic (${formatNumber(mb)} MB)`,
    start: 'Preload',
    needFolder: 'Please choose a game folder first.',
    badBudget: 'The budget must be a whole number from 0 up.',
    walking: (n: number) => `Looking for files … ${formatNumber(n)} found`,
    reading: (read: number, all: number, files: number) =>
      `${formatMebibytes(read / 1048576)} of ${formatMebibytes(all / 1048576)} read (${formatNumber(files)} ${files === 1 ? 'file' : 'files'})`,
    starting: 'Preload starting …',
    preloadFailed: 'Preload failed: ',
    lastTitle: 'Last preload',
    files: 'Files',
    amount: 'Preloaded',
    duration: 'Duration',
    speedRead: 'Read speed',
  },
};

export const PRELOAD_PROGRESS_MS = 250;

export interface MemoryTweaksDeps {
  invoke?: Invoke;
  setTimer?: (f: () => void, ms: number) => number;
  clearTimer?: (id: number) => void;
}

function message(err: unknown): string {
  return err instanceof Error ? err.message : String(err);
}

/** What the progress bar shows: the bytes to read (the selection, never above the budget) and those read. */
export function progressFigures(p: PreloadProgress): { value: number; max: number } {
  const max = Math.max(1, Math.min(p.selected_bytes || p.budget_bytes, p.budget_bytes || p.selected_bytes));
  return { value: Math.min(p.bytes_read, max), max };
}

function resultFacts(r: RamPreloadResult): HTMLElement {
  const tx = pick(texts);
  return facts([
    [tx.files, formatNumber(r.files_cached)],
    [tx.amount, `${formatNumber(r.preloaded_mb, 1)} MB`],
    [tx.duration, `${formatNumber(r.duration_ms)} ms`],
    [tx.speedRead, `${formatNumber(r.read_speed_mb_s)} MB/s`],
  ]);
}

/**
 * Renders the RAM audit, the compression switch and the preload into the container
 * and keeps them up to date while the container is on the page.
 */
export function mountWindowsTweaksMemory(container: HTMLElement, deps: MemoryTweaksDeps = {}): { refresh: () => Promise<void> } {
  const invoke = deps.invoke ?? realInvoke;
  const setTimer = deps.setTimer ?? ((f, ms) => window.setTimeout(f, ms));
  const clearTimer = deps.clearTimer ?? ((id) => window.clearTimeout(id));
  const tx = pick(texts);

  let audit: RamHardwareAudit | null = null;
  let preloading = false;
  let timer: number | null = null;

  const auditBox = h('div', { class: 'panels', 'data-ram': 'audit' }, statusLine(tx.loading));
  const compressionLine = h('div', {});
  const nameInput = h('input', { type: 'text', name: 'preload-game', placeholder: tx.gameName, size: 30 });
  const folderInput = h('input', { type: 'text', name: 'preload-folder', placeholder: tx.folder, size: 60 });
  const budgetInput = h('input', { type: 'number', name: 'preload-budget', min: 0, step: 1, style: 'width: 15rem' });
  const pickButton = h('button', { type: 'button' }, tx.pick);
  const startButton = h('button', { type: 'button', class: 'primary' }, tx.start);
  const gamesBox = h('div', {});
  const runBox = h('div', { 'data-ram': 'preload-run' });
  const lastBox = h('div', { 'data-ram': 'last-preload' });

  function renderAudit(): void {
    if (!audit) return;
    const a = audit;
    const used = Math.max(0, a.total_ram_gb - a.available_ram_gb);
    auditBox.replaceChildren(
      panel(
        tx.auditTitle,
        facts([
          [tx.modules, tx.modulesValue(a.stick_count, a.manufacturer)],
          [tx.generation, a.ddr_generation],
          [tx.speed, tx.speedValue(a.configured_speed_mts, a.rated_speed_mts)],
          [
            tx.ram,
            h('span', { class: 'tx-progress' }, h('progress', { max: Math.max(a.total_ram_gb, 0.1), value: used }), tx.ramValue(used, a.total_ram_gb)),
          ],
          [tx.budget, `${formatNumber(a.recommended_preload_budget_mb)} MB`],
        ]),
        h('p', {}, a.configured_speed_mts > 0 ? badge(a.xmp_expo_likely_off ? tx.xmpOff : tx.xmpOk, a.xmp_expo_likely_off ? 'warn' : 'on') : null, ' ', twin(a, 'recommendation')),
      ),
    );
    renderCompression();
    renderGames();
    budgetInput.placeholder = tx.budgetAuto(a.recommended_preload_budget_mb);
    if (a.last_preload && !preloading) lastBox.replaceChildren(panel(tx.lastTitle, h('p', {}, twin(a.last_preload, 'summary')), resultFacts(a.last_preload)));
  }

  function renderCompression(note?: HTMLElement): void {
    const state = audit?.memory_compression_enabled ?? null;
    const line =
      state === null
        ? h('p', { class: 'note' }, tx.compressionUnknown)
        : h('p', {}, badge(state ? tx.compressionOn : tx.compressionOff, state ? 'on' : ''));
    const button = h('button', { type: 'button', 'data-ram': 'compression-switch' }, state === false ? tx.turnOn : tx.turnOff);
    button.disabled = state === null;
    button.addEventListener('click', () => void switchCompression(!state, button));
    compressionLine.replaceChildren(line, h('p', { class: 'muted' }, tx.compressionHint), button);
    if (note) compressionLine.append(note);
  }

  async function switchCompression(enable: boolean, button: HTMLButtonElement): Promise<void> {
    button.disabled = true;
    compressionLine.append(statusLine(tx.switching));
    try {
      audit = await invoke<RamHardwareAudit>('set_windows_memory_compression', { enable });
      renderAudit();
      renderCompression(statusLine(tx.switched(enable)));
    } catch (err) {
      renderCompression(statusLine(tx.switchFailed + message(err), true));
    }
  }

  function renderGames(): void {
    const list = audit?.detected_games ?? [];
    if (list.length === 0) {
      gamesBox.replaceChildren(h('p', { class: 'muted' }, tx.noGames));
      return;
    }
    const largest = Math.max(1, ...list.map((g) => g.estimated_size_mb));
    gamesBox.replaceChildren(
      h('h3', {}, tx.gamesTitle),
      table(
        [
          { label: tx.colGame, cell: (g: DetectedGame) => twin(g, 'name'), wrap: true },
          { label: tx.colSource, cell: (g: DetectedGame) => g.source },
          {
            label: tx.colSize,
            cell: (g: DetectedGame) => h('span', { class: 'tx-progress' }, h('progress', { max: largest, value: g.estimated_size_mb }), formatMebibytes(g.estimated_size_mb)),
          },
          {
            label: '',
            cell: (g: DetectedGame) => {
              const b = h('button', { type: 'button' }, tx.take);
              b.addEventListener('click', () => {
                nameInput.value = g.name.replace(/ \(Läuft\)$/, '');
                folderInput.value = g.folder_path;
              });
              return b;
            },
          },
        ],
        list,
        (g) => ({ 'data-game': g.game_id }),
      ),
    );
  }

  async function loadAudit(): Promise<void> {
    try {
      audit = await invoke<RamHardwareAudit>('get_ram_hardware_audit');
      renderAudit();
    } catch (err) {
      auditBox.replaceChildren(statusLine(tx.failed + message(err), true));
      compressionLine.replaceChildren();
    }
  }

  async function pickFolder(): Promise<void> {
    try {
      const chosen = await invoke<string | null>('pick_preload_game_folder');
      if (chosen) {
        folderInput.value = chosen;
        if (!nameInput.value) nameInput.value = chosen.split(/[\\/]/).filter(Boolean).pop() ?? '';
      }
    } catch (err) {
      runBox.replaceChildren(statusLine(tx.pickFailed + message(err), true));
    }
  }

  function stopProgress(): void {
    if (timer !== null) clearTimer(timer);
    timer = null;
  }

  function watchProgress(bar: HTMLProgressElement, line: HTMLElement): void {
    const tick = async () => {
      timer = null;
      try {
        const p = await invoke<PreloadProgress>('get_preload_progress');
        if (!preloading) return;
        if (p.running && p.phase === 'walk') {
          bar.removeAttribute('value');
          line.textContent = tx.walking(p.files_found);
        } else if (p.running && p.phase === 'read') {
          const f = progressFigures(p);
          bar.max = f.max;
          bar.value = f.value;
          line.textContent = tx.reading(f.value, f.max, p.files_read);
        }
      } catch {
        // The next tick tries again; the preload's own reply tells the outcome.
      }
      if (preloading && container.isConnected) timer = setTimer(() => void tick(), PRELOAD_PROGRESS_MS);
    };
    timer = setTimer(() => void tick(), PRELOAD_PROGRESS_MS);
  }

  async function startPreload(): Promise<void> {
    if (preloading) return;
    const folderPath = folderInput.value.trim();
    if (!folderPath) {
      runBox.replaceChildren(statusLine(tx.needFolder, true));
      return;
    }
    const budgetText = budgetInput.value.trim();
    const maxMb = budgetText === '' ? null : Number(budgetText);
    if (maxMb !== null && (!Number.isInteger(maxMb) || maxMb < 0)) {
      runBox.replaceChildren(statusLine(tx.badBudget, true));
      return;
    }
    preloading = true;
    startButton.disabled = pickButton.disabled = true;
    const bar = h('progress', {});
    const line = statusLine(tx.starting);
    runBox.replaceChildren(h('div', { class: 'tx-progress' }, bar), line);
    watchProgress(bar, line);
    try {
      const r = await invoke<RamPreloadResult>('preload_game_to_ram', { gameName: nameInput.value.trim(), folderPath, maxMb });
      preloading = false;
      stopProgress();
      runBox.replaceChildren(statusLine(twin(r, 'summary')));
      lastBox.replaceChildren(panel(tx.lastTitle, h('p', {}, twin(r, 'summary')), resultFacts(r)));
    } catch (err) {
      preloading = false;
      stopProgress();
      runBox.replaceChildren(statusLine(tx.preloadFailed + message(err), true));
    } finally {
      startButton.disabled = pickButton.disabled = false;
    }
  }

  pickButton.addEventListener('click', () => void pickFolder());
  startButton.addEventListener('click', () => void startPreload());

  container.replaceChildren(
    auditBox,
    h(
      'div',
      { class: 'panels' },
      panel(tx.compressionTitle, compressionLine),
      panel(
        tx.preloadTitle,
        h('p', { class: 'muted' }, tx.preloadHint),
        h('p', {}, h('label', {}, tx.gameName, ' ', nameInput)),
        h('p', {}, h('label', {}, tx.folder, ' ', folderInput), ' ', pickButton),
        h('p', {}, h('label', {}, tx.budgetLabel, ' ', budgetInput), ' ', startButton),
        runBox,
        gamesBox,
      ),
      lastBox,
    ),
  );
  void loadAudit();
  return { refresh: loadAudit };
}
