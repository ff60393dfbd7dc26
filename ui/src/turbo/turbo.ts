// The one-click turbo: the switch with its options, what the last turbo did
// (highlights, figures, summary and action log), the background processes with
// single trims and suspensions, the two Windows switches that need a restart,
// and the crash watchdog that puts everything back when the program dies.
import { h } from '../dom';
import { DASH, formatBytes, formatDateTime, formatNumber } from '../format';
import { gameWatcherPanels, triggerWith, type GameWatcherStatus } from './game_watcher';
import { pick, twin, twinLines } from '../i18n';
import { invoke as realInvoke } from '../ipc';
import type { Screen } from '../screens';
import type { AppSettings, AutoGameTriggerConfig, BoostConfig, BoostStatus, GpuBoostProfile, LatencyAudit, LiveMonitorSnapshot, LiveProcessInfo, SystemBoostAudit } from '../types';
import { badge, facts, panel, statusLine, table } from '../widgets';

type Invoke = typeof realInvoke;

export const TURBO_REFRESH_MS = 4000;

/** One entry of the watchdog's history (get_watchdog_status). */
export interface WatchdogEvent {
  timestamp_iso: string;
  level: string;
  message: string;
  message_en: string | null;
}

export interface WatchdogStatus {
  armed: boolean;
  watchdog_pid: number | null;
  parent_pid: number;
  state_file_path: string;
  last_heartbeat_iso: string;
  pending_rollback_entries: number;
  last_recovery_note: string | null;
  events: WatchdogEvent[];
}

const texts = {
  de: {
    title: 'Turbo',
    headTitle: '1-Klick-Turbo-Boost',
    intro:
      'Ein Klick macht den PC fürs Spiel schnell: Energieplan, Hintergrund-Apps auf eigene Kerne, pausierte Fresser, 0,5-ms-Timer. Jede Änderung steht vorher im Rollback-Journal – „Turbo aus“, das Beenden des Programms oder nach einem Absturz der Watchdog stellen alles wieder her.',
    on: 'Turbo einschalten',
    off: 'Turbo ausschalten',
    switchingOn: 'Turbo wird eingeschaltet …',
    switchingOff: 'Turbo wird ausgeschaltet …',
    active: 'Turbo aktiv',
    inactive: 'Turbo aus',
    since: (t: string) => `seit ${t}`,
    loadFailed: 'Der Turbo-Status kann nicht gelesen werden: ',
    onFailed: 'Turbo nicht eingeschaltet: ',
    offFailed: 'Turbo nicht ausgeschaltet: ',
    incomplete: 'Nicht alles konnte zurückgesetzt werden – der Watchdog und der nächste Versuch holen es nach.',
    optionsTitle: 'Optionen',
    optionsNote: 'Die Optionen gelten beim nächsten Einschalten und werden gespeichert (auch für Strg+Alt+T).',
    trim: 'Arbeitsspeicher von Hintergrund-Apps trimmen (ab 65 % RAM-Last)',
    pin: 'Hintergrund-Apps auf die Offload-Kerne und niedrige Priorität',
    suspend: 'Hintergrund-Fresser pausieren',
    voice: 'Voice-Chat (Discord, Teams, TeamSpeak) nie pausieren',
    timer: '0,5-ms-System-Timer anfordern',
    plan: 'Höchstleistungs-Energieplan (bei 3D-V-Cache: aktiven Plan tunen)',
    purge: 'Standby-RAM leeren (ab 80 % RAM-Last)',
    gpu: 'GPU-Boost',
    gpuLevels: { off: 'Aus', safe: 'Sicher', turbo: 'Turbo' } as Record<GpuBoostProfile, string>,
    game: 'Spielprozess',
    gameAuto: 'Automatisch erkennen',
    custom: 'Nur die unten angehakten Prozesse pausieren',
    resultTitle: 'Letzter Turbo',
    highlights: 'Ergebnis',
    noHighlights: 'Noch kein Turbo in dieser Sitzung.',
    offHighlights: 'Turbo aus — alles ist zurückgesetzt. So lief der letzte Turbo:',
    offNoHighlights: 'Turbo aus — alles ist zurückgesetzt.',
    ramBefore: 'RAM vorher → nachher',
    vramBefore: 'VRAM vorher → nachher',
    trims: 'Getrimmte Apps',
    freed: 'Freigegeben',
    suspended: 'Pausierte Prozesse',
    pinned: 'Auf Offload-Kernen',
    gamePinned: 'Spiel auf Spiel-Kernen',
    timerNow: 'System-Timer vorher / jetzt',
    planBefore: 'Energieplan vorher',
    planActive: 'Energieplan des Turbos',
    planNotSet: {
      off: '– (Turbo aus)',
      disabled: '– (im Turbo ausgeschaltet)',
      failed: '– (nicht umgeschaltet, siehe Protokoll)',
    },
    standby: 'Standby-RAM geleert',
    yes: 'ja',
    no: 'nein',
    chart: 'Belegter Arbeitsspeicher vor und nach dem Turbo',
    before: 'vorher',
    after: 'nachher',
    log: 'Aktionsprotokoll',
    processesTitle: 'Hintergrund-Prozesse',
    processesNote: 'Einzeln trimmen oder pausieren. Pausierte Prozesse setzt „Turbo aus“ fort – oder der Watchdog nach einem Absturz.',
    processesFailed: 'Die Prozessliste kann nicht gelesen werden: ',
    colPick: 'Auswahl',
    colName: 'Prozess',
    colPid: 'PID',
    colCategory: 'Art',
    colRam: 'RAM',
    colState: 'Zustand',
    colActions: 'Aktion',
    paused: 'pausiert',
    offloaded: 'Offload-Kerne',
    trimButton: 'Trimmen',
    pauseButton: 'Pausieren',
    resumeButton: 'Fortsetzen',
    trimmed: (name: string, bytes: string) => `${name}: ${bytes} freigegeben.`,
    pausedNow: (name: string) => `${name} pausiert.`,
    pauseVoiceAsk: (name: string) => `„Voice-Chat nie pausieren“ ist angehakt, und ${name} ist ein Voice-Chat: ein laufendes Gespräch bricht ab. Trotzdem pausieren?`,
    resumedNow: (name: string) => `${name} fortgesetzt.`,
    actionFailed: 'Nicht ausgeführt: ',
    purgeButton: 'Standby-RAM jetzt leeren',
    purged: 'Standby-RAM geleert.',
    notPurged: 'Standby-RAM nicht geleert (braucht Administratorrechte).',
    switchesTitle: 'Windows-Schalter (wirken nach einem Neustart)',
    vbs: 'Virtualisierungsbasierte Sicherheit (VBS)',
    vbsWarning:
      'Abschalten bringt in vielen Spielen einige Prozent mehr Leistung, schwächt aber den Schutz von Windows vor Schadsoftware: Es schaltet die virtualisierungsbasierte Sicherheit, die Speicher-Integrität (Kernisolierung) und deren Plattform-Anforderung ab. Die bisherigen Werte werden vorher gesichert; „VBS wieder einschalten“ stellt sie so her, wie sie waren. Braucht Administratorrechte; wirkt erst nach einem Neustart.',
    vbsOn: 'VBS an',
    vbsOff: 'VBS aus',
    vbsDisable: 'VBS abschalten',
    vbsEnable: 'VBS wieder einschalten',
    hags: 'Hardwarebeschleunigte GPU-Planung (HAGS)',
    hagsWarning:
      'Kann die Eingabeverzögerung senken und wird für Frame Generation gebraucht; mit älteren Treibern kann es ruckeln. Braucht Administratorrechte; wirkt erst nach einem Neustart.',
    hagsEnable: 'HAGS einschalten',
    hagsDisable: 'HAGS ausschalten',
    stateOn: 'an',
    stateOff: 'aus',
    stateUnknown: 'unbekannt',
    switched: 'Gespeichert – wirkt nach dem nächsten Neustart von Windows.',
    switchFailed: 'Nicht umgeschaltet: ',
    confirmVbs: 'VBS wirklich abschalten? Das schwächt den Schutz von Windows vor Schadsoftware, bis du es wieder einschaltest.',
    watchdogTitle: 'Absturz-Watchdog',
    armed: 'wacht',
    unarmed: 'nicht aktiv',
    watchdogPid: 'Watchdog-Prozess',
    pending: 'Offene Einträge im Journal',
    heartbeat: 'Letzter Herzschlag',
    recovery: 'Letzte Wiederherstellung',
    journal: 'Journal',
    verify: 'Watchdog prüfen',
    watchdogFailed: 'Der Watchdog-Status kann nicht gelesen werden: ',
    events: 'Verlauf',
  },
  en: {
    title: 'Turbo',
    headTitle: 'One-click turbo boost',
    intro:
      'One click makes the PC fast for the game: power plan, background apps on their own cores, paused resource hogs, the 0.5 ms timer. Every change is written into the rollback journal first – “Turbo off”, closing the program or, after a crash, the watchdog put everything back.',
    on: 'Switch turbo on',
    off: 'Switch turbo off',
    switchingOn: 'Switching the turbo on …',
    switchingOff: 'Switching the turbo off …',
    active: 'Turbo active',
    inactive: 'Turbo off',
    since: (t: string) => `since ${t}`,
    loadFailed: 'The turbo status cannot be read: ',
    onFailed: 'Turbo not switched on: ',
    offFailed: 'Turbo not switched off: ',
    incomplete: 'Not everything could be put back – the watchdog and the next attempt will finish it.',
    optionsTitle: 'Options',
    optionsNote: 'The options apply the next time the turbo is switched on and are saved (also for Ctrl+Alt+T).',
    trim: 'Trim the memory of background apps (from 65 % RAM load)',
    pin: 'Background apps on the offload cores and at low priority',
    suspend: 'Pause background resource hogs',
    voice: 'Never pause voice chat (Discord, Teams, TeamSpeak)',
    timer: 'Request the 0.5 ms system timer',
    plan: 'High-performance power plan (3D V-Cache: tune the active plan)',
    purge: 'Empty the standby RAM (from 80 % RAM load)',
    gpu: 'GPU boost',
    gpuLevels: { off: 'Off', safe: 'Safe', turbo: 'Turbo' } as Record<GpuBoostProfile, string>,
    game: 'Game process',
    gameAuto: 'Detect automatically',
    custom: 'Pause only the processes ticked below',
    resultTitle: 'Last turbo',
    highlights: 'Result',
    noHighlights: 'No turbo yet in this session.',
    offHighlights: 'Turbo off — everything is put back. This is how the last turbo went:',
    offNoHighlights: 'Turbo off — everything is put back.',
    ramBefore: 'RAM before → after',
    vramBefore: 'VRAM before → after',
    trims: 'Trimmed apps',
    freed: 'Freed',
    suspended: 'Paused processes',
    pinned: 'On offload cores',
    gamePinned: 'Game on game cores',
    timerNow: 'System timer before / now',
    planBefore: 'Power plan before',
    planActive: 'Turbo power plan',
    planNotSet: {
      off: '– (turbo off)',
      disabled: '– (switched off for the turbo)',
      failed: '– (not switched, see the log)',
    },
    standby: 'Standby RAM emptied',
    yes: 'yes',
    no: 'no',
    chart: 'Used memory before and after the turbo',
    before: 'before',
    after: 'after',
    log: 'Action log',
    processesTitle: 'Background processes',
    processesNote: 'Trim or pause one by one. “Turbo off” resumes paused processes – or the watchdog after a crash.',
    processesFailed: 'The process list cannot be read: ',
    colPick: 'Pick',
    colName: 'Process',
    colPid: 'PID',
    colCategory: 'Kind',
    colRam: 'RAM',
    colState: 'State',
    colActions: 'Action',
    paused: 'paused',
    offloaded: 'offload cores',
    trimButton: 'Trim',
    pauseButton: 'Pause',
    resumeButton: 'Resume',
    trimmed: (name: string, bytes: string) => `${name}: ${bytes} freed.`,
    pausedNow: (name: string) => `${name} paused.`,
    pauseVoiceAsk: (name: string) => `“Never pause voice chat” is ticked and ${name} is a voice chat: a call in progress drops. Pause it anyway?`,
    resumedNow: (name: string) => `${name} resumed.`,
    actionFailed: 'Not done: ',
    purgeButton: 'Empty standby RAM now',
    purged: 'Standby RAM emptied.',
    notPurged: 'Standby RAM not emptied (needs administrator rights).',
    switchesTitle: 'Windows switches (take effect after a restart)',
    vbs: 'Virtualization-based security (VBS)',
    vbsWarning:
      'Switching it off gives a few percent more performance in many games but weakens Windows’ protection against malware: it turns off virtualization-based security, Memory Integrity (core isolation) and its platform requirement. The values before are backed up first; “Switch VBS on again” puts them back as they were. Needs administrator rights; takes effect after a restart.',
    vbsOn: 'VBS on',
    vbsOff: 'VBS off',
    vbsDisable: 'Switch VBS off',
    vbsEnable: 'Switch VBS on again',
    hags: 'Hardware-accelerated GPU scheduling (HAGS)',
    hagsWarning:
      'Can lower input delay and is needed for frame generation; older drivers may stutter with it. Needs administrator rights; takes effect after a restart.',
    hagsEnable: 'Switch HAGS on',
    hagsDisable: 'Switch HAGS off',
    stateOn: 'on',
    stateOff: 'off',
    stateUnknown: 'unknown',
    switched: 'Saved – takes effect after the next Windows restart.',
    switchFailed: 'Not switched: ',
    confirmVbs: 'Really switch VBS off? It weakens Windows’ protection against malware until you switch it on again.',
    watchdogTitle: 'Crash watchdog',
    armed: 'watching',
    unarmed: 'not active',
    watchdogPid: 'Watchdog process',
    pending: 'Open journal entries',
    heartbeat: 'Last heartbeat',
    recovery: 'Last recovery',
    journal: 'Journal',
    verify: 'Check watchdog',
    watchdogFailed: 'The watchdog status cannot be read: ',
    events: 'History',
  },
};

export interface TurboDeps {
  invoke?: Invoke;
  /** Asks before a switch that weakens the system's protection. */
  confirm?: (question: string) => boolean;
  refreshMs?: number;
  /** The clock of the grace countdown, which counts every second between two reads. */
  now?: () => number;
}

const DEFAULT_CONFIG: BoostConfig = {
  trim_working_sets: true,
  pin_bg_to_offload_cores: true,
  suspend_selected_hogs: false,
  enable_low_latency_timer: true,
  exclude_voice_apps: true,
  custom_suspend_pids: null,
  target_game_pid: null,
  enable_ultimate_power_plan: true,
  purge_standby_ram: true,
  gpu_boost_profile: 'safe',
};

type Flag = 'trim_working_sets' | 'pin_bg_to_offload_cores' | 'suspend_selected_hogs' | 'exclude_voice_apps' | 'enable_low_latency_timer' | 'enable_ultimate_power_plan' | 'purge_standby_ram';

/** The ids of the custom selection that still run; a selection is kept even when it ends up empty. */
export function liveSelection(selection: number[] | null, processes: LiveProcessInfo[]): number[] | null {
  if (selection === null) return null;
  const running = new Set(processes.map((p) => p.pid));
  return selection.filter((pid) => running.has(pid));
}

/** The rows the page offers for single actions: the background apps first, protected ones last. */
export function processRows(processes: LiveProcessInfo[]): LiveProcessInfo[] {
  return [...processes].sort((a, b) => Number(b.reclaimable) - Number(a.reclaimable) || b.ram_working_set_bytes - a.ram_working_set_bytes);
}

function ramChart(status: BoostStatus): HTMLElement | null {
  const tx = pick(texts);
  const top = Math.max(status.ram_before_bytes, status.ram_after_bytes);
  if (top <= 0) return null;
  const bar = (label: string, bytes: number, cls: string) =>
    h(
      'div',
      { class: 'turbo-bar' },
      h('span', { class: 'turbo-bar-label' }, label),
      h('div', { class: 'turbo-bar-track' }, h('div', { class: `turbo-bar-fill ${cls}`, style: `width: ${((bytes / top) * 100).toFixed(1)}%` })),
      h('span', { class: 'turbo-bar-value' }, formatBytes(bytes)),
    );
  return h(
    'div',
    { class: 'turbo-bars', role: 'img', 'aria-label': tx.chart, title: tx.chart },
    bar(tx.before, status.ram_before_bytes, 'before'),
    bar(tx.after, status.ram_after_bytes, 'after'),
  );
}

/**
 * The processes the turbo may take as its game, the running games first (a protected
 * game is still a game the turbo tunes), then the other apps by GPU load.
 */
export function gameCandidates(processes: LiveProcessInfo[]): LiveProcessInfo[] {
  const game = (p: LiveProcessInfo) => !!p.is_game || p.category === 'Anti-Cheat / MP';
  return processes
    .filter((p) => game(p) || !p.protected_reason || p.category === 'App / Spiel')
    .sort((a, b) => Number(game(b)) - Number(game(a)) || (b.gpu_3d_utilization_pct ?? 0) - (a.gpu_3d_utilization_pct ?? 0) || b.dedicated_vram_bytes - a.dedicated_vram_bytes);
}

// The voice-chat programs the turbo spares while "never pause voice chat" is ticked.
const VOICE_CHAT = new Set(['discord.exe', 'discordptb.exe', 'discordcanary.exe', 'vesktop.exe', 'teams.exe', 'ms-teams.exe', 'ts3client_win64.exe', 'ts5client.exe']);

// The highlights of the last turbo this page saw: the program drops them when the
// turbo is switched off, and the panel still shows how that turbo went.
let lastHighlights: string[] = [];

function highlightsOf(s: BoostStatus): HTMLElement {
  const tx = pick(texts);
  const list = (items: string[]) => h('ul', { class: 'highlights' }, ...items.map((x) => h('li', {}, x)));
  if (s.active) {
    lastHighlights = twinLines(s.boost_highlights, s.boost_highlights_en);
    return s.boost_highlights.length ? list(lastHighlights) : h('p', { class: 'note' }, tx.noHighlights);
  }
  // Off after a turbo: its log is still there.
  if (!s.action_log.length) return h('p', { class: 'note' }, tx.noHighlights);
  if (!lastHighlights.length) return h('p', { class: 'note' }, tx.offNoHighlights);
  return h('div', { 'data-role': 'last-highlights' }, h('p', { class: 'note' }, tx.offHighlights), list(lastHighlights));
}

function resultPanel(s: BoostStatus): HTMLElement {
  const tx = pick(texts);
  const arrow = (a: number, b: number) => (a || b ? `${formatBytes(a)} → ${formatBytes(b)}` : DASH);
  return panel(
    tx.resultTitle,
    h('p', { class: 'headline' }, twin(s as { summary_message: string }, 'summary_message')),
    highlightsOf(s),
    ramChart(s),
    facts([
      [tx.ramBefore, arrow(s.ram_before_bytes, s.ram_after_bytes)],
      [tx.vramBefore, arrow(s.vram_before_bytes, s.vram_after_bytes)],
      [tx.trims, formatNumber(s.trimmed_process_count)],
      [tx.freed, formatBytes(s.reclaimed_ram_bytes_estimate)],
      [tx.suspended, formatNumber(s.suspended_pids.length)],
      [tx.pinned, formatNumber(s.pinned_bg_pids.length)],
      [tx.gamePinned, s.pinned_game_pid === null ? tx.no : `PID ${s.pinned_game_pid}`],
      [tx.timerNow, `${s.timer_before_ms ? formatNumber(s.timer_before_ms, 3, 'ms') : DASH} / ${formatNumber(s.timer_resolution_ms, 3, 'ms')}`],
      [tx.planBefore, s.power_plan_before_label ?? DASH],
      [tx.planActive, s.active_power_plan_label ?? tx.planNotSet[!s.active ? 'off' : s.action_log.some((l) => l.startsWith('Energieplan-Hinweis')) ? 'failed' : 'disabled']],
      [tx.standby, s.standby_ram_purged ? tx.yes : tx.no],
    ]),
    s.action_log.length ? h('details', { open: true }, h('summary', {}, tx.log), h('ol', { class: 'log', 'data-role': 'action-log' }, ...twinLines(s.action_log, s.action_log_en).map((x) => h('li', {}, x)))) : null,
  );
}

function watchdogPanel(w: WatchdogStatus | null, error: string | null, verify: () => void): HTMLElement {
  const tx = pick(texts);
  const english = pick({ de: false, en: true });
  const button = h('button', { type: 'button', 'data-action': 'verify-watchdog', onclick: verify }, tx.verify);
  if (!w) return panel(tx.watchdogTitle, statusLine(tx.watchdogFailed + (error ?? DASH), true), h('div', { class: 'actions' }, button));
  const levelKind = (level: string) => (level === 'OK' ? 'on' : level === 'WARN' || level === 'RECOVERY' ? 'warn' : 'info');
  return panel(
    tx.watchdogTitle,
    h('p', {}, badge(w.armed ? tx.armed : tx.unarmed, w.armed ? 'on' : 'warn')),
    facts([
      [tx.watchdogPid, w.watchdog_pid === null ? DASH : String(w.watchdog_pid)],
      [tx.pending, formatNumber(w.pending_rollback_entries)],
      [tx.heartbeat, w.last_heartbeat_iso ? formatDateTime(w.last_heartbeat_iso) : DASH],
      [tx.recovery, w.last_recovery_note],
      [tx.journal, w.state_file_path || DASH],
    ]),
    w.events.length
      ? h(
          'details',
          {},
          h('summary', {}, tx.events),
          h(
            'ul',
            { class: 'log' },
            ...[...w.events].reverse().map((e) => h('li', {}, badge(e.level, levelKind(e.level)), ' ', formatDateTime(e.timestamp_iso), ' – ', english && e.message_en ? e.message_en : e.message)),
          ),
        )
      : null,
    h('div', { class: 'actions' }, button),
  );
}

export function createTurboScreen(deps: TurboDeps = {}): Screen {
  const invoke = deps.invoke ?? realInvoke;
  const confirm = deps.confirm ?? ((q: string) => window.confirm(q));
  const refreshMs = deps.refreshMs ?? TURBO_REFRESH_MS;
  const now = deps.now ?? (() => Date.now());
  let root: HTMLElement | null = null;
  let timer: ReturnType<typeof setInterval> | undefined;
  let countdown: ReturnType<typeof setInterval> | undefined;
  // The grace time the watcher last reported and when: the badge counts down from it.
  let grace: { secs: number; at: number } | null = null;
  let status: BoostStatus | null = null;
  let statusError: string | null = null;
  let config: BoostConfig = { ...DEFAULT_CONFIG };
  let processes: LiveProcessInfo[] = [];
  let processError: string | null = null;
  let watchdog: WatchdogStatus | null = null;
  let watchdogError: string | null = null;
  let vbsDisabled: boolean | null = null;
  let hagsEnabled: boolean | null = null;
  let busy: 'on' | 'off' | null = null;
  let message: { text: string; error: boolean } | null = null;
  let processMessage: { text: string; error: boolean } | null = null;
  let switchMessage: { text: string; error: boolean } | null = null;
  let optionsTouched = false;
  let watcher: GameWatcherStatus | null = null;
  let watcherError: string | null = null;
  let watcherMessage: string | null = null;
  let trigger: AutoGameTriggerConfig | null = null;

  const errorText = (err: unknown) => (err as Error).message;

  function optionsPanel(): HTMLElement {
    const tx = pick(texts);
    const flag = (key: Flag, label: string) => {
      const box = h('input', { type: 'checkbox', name: key, checked: config[key] });
      box.addEventListener('change', () => {
        config = { ...config, [key]: box.checked };
        optionsTouched = true;
      });
      return h('label', { class: 'check' }, box, h('span', {}, label));
    };
    const gpu = h('select', { name: 'gpu_boost_profile' }, ...(['off', 'safe', 'turbo'] as GpuBoostProfile[]).map((p) => h('option', { value: p, selected: config.gpu_boost_profile === p }, tx.gpuLevels[p])));
    gpu.addEventListener('change', () => {
      config = { ...config, gpu_boost_profile: gpu.value as GpuBoostProfile };
      optionsTouched = true;
    });
    const candidates = gameCandidates(processes);
    const game = h(
      'select',
      { name: 'target_game_pid' },
      h('option', { value: '', selected: config.target_game_pid === null }, tx.gameAuto),
      ...candidates.map((p) => h('option', { value: String(p.pid), selected: config.target_game_pid === p.pid }, `${p.name} (PID ${p.pid})`)),
    );
    game.addEventListener('change', () => {
      config = { ...config, target_game_pid: game.value ? Number(game.value) : null };
      optionsTouched = true;
    });
    const custom = h('input', { type: 'checkbox', name: 'custom_selection', checked: config.custom_suspend_pids !== null });
    custom.addEventListener('change', () => {
      config = { ...config, custom_suspend_pids: custom.checked ? [] : null };
      optionsTouched = true;
      render();
    });
    return panel(
      tx.optionsTitle,
      h('p', { class: 'note' }, tx.optionsNote),
      h(
        'div',
        { class: 'turbo-options' },
        flag('enable_ultimate_power_plan', tx.plan),
        flag('trim_working_sets', tx.trim),
        flag('purge_standby_ram', tx.purge),
        flag('pin_bg_to_offload_cores', tx.pin),
        flag('suspend_selected_hogs', tx.suspend),
        flag('exclude_voice_apps', tx.voice),
        flag('enable_low_latency_timer', tx.timer),
        h('label', { class: 'check' }, custom, h('span', {}, tx.custom)),
      ),
      h('div', { class: 'turbo-fields' }, h('label', { class: 'field' }, h('span', {}, tx.gpu), gpu), h('label', { class: 'field' }, h('span', {}, tx.game), game)),
    );
  }

  function processPanel(): HTMLElement {
    const tx = pick(texts);
    const selection = config.custom_suspend_pids;
    const suspended = new Set(status?.suspended_pids ?? []);
    const rows = processRows(processes);
    const columns = [
      ...(selection !== null
        ? [
            {
              label: tx.colPick,
              cell: (p: LiveProcessInfo) => {
                const box = h('input', { type: 'checkbox', name: `pick-${p.pid}`, checked: selection.includes(p.pid), disabled: !p.reclaimable });
                box.addEventListener('change', () => {
                  const current = config.custom_suspend_pids ?? [];
                  config = { ...config, custom_suspend_pids: box.checked ? [...current, p.pid] : current.filter((x) => x !== p.pid) };
                  optionsTouched = true;
                });
                return box;
              },
            },
          ]
        : []),
      { label: tx.colName, cell: (p: LiveProcessInfo) => p.name },
      { label: tx.colPid, cell: (p: LiveProcessInfo) => String(p.pid), numeric: true },
      { label: tx.colCategory, cell: (p: LiveProcessInfo) => twin(p, 'category') },
      { label: tx.colRam, cell: (p: LiveProcessInfo) => formatBytes(p.ram_working_set_bytes), numeric: true },
      {
        label: tx.colState,
        wrap: true,
        cell: (p: LiveProcessInfo) =>
          h(
            'span',
            { class: 'badges' },
            suspended.has(p.pid) || p.is_suspended ? badge(tx.paused, 'warn') : null,
            p.is_pinned_bg ? badge(tx.offloaded, 'info') : null,
            p.protected_reason ? badge(twin(p as { protected_reason: string }, 'protected_reason'), 'protected') : null,
          ),
      },
      {
        label: tx.colActions,
        cell: (p: LiveProcessInfo) => {
          const paused = suspended.has(p.pid) || p.is_suspended;
          const locked = !!p.protected_reason;
          return h(
            'span',
            { class: 'row-actions' },
            h('button', { type: 'button', 'data-action': `trim-${p.pid}`, disabled: locked, onclick: () => void trimOne(p) }, tx.trimButton),
            h('button', { type: 'button', 'data-action': `suspend-${p.pid}`, disabled: locked && !paused, onclick: () => void suspendOne(p) }, paused ? tx.resumeButton : tx.pauseButton),
          );
        },
      },
    ];
    return panel(
      tx.processesTitle,
      h('p', { class: 'note' }, tx.processesNote),
      processError ? statusLine(tx.processesFailed + processError, true) : null,
      processMessage ? statusLine(processMessage.text, processMessage.error) : null,
      h('div', { class: 'scroll' }, table(columns, rows)),
      h('div', { class: 'actions' }, h('button', { type: 'button', 'data-action': 'purge', onclick: () => void purge() }, tx.purgeButton)),
    );
  }

  function switchesPanel(): HTMLElement {
    const tx = pick(texts);
    const stateBadge = (on: boolean | null, onText: string, offText: string) => (on === null ? badge(tx.stateUnknown) : badge(on ? onText : offText, on ? 'on' : ''));
    return panel(
      tx.switchesTitle,
      h('h3', {}, tx.vbs, ' ', vbsDisabled === null ? badge(tx.stateUnknown) : badge(vbsDisabled ? tx.vbsOff : tx.vbsOn, vbsDisabled ? 'warn' : 'on')),
      h('p', { class: 'note warning' }, tx.vbsWarning),
      h(
        'div',
        { class: 'actions' },
        h('button', { type: 'button', 'data-action': 'vbs-off', onclick: () => void vbs(true) }, tx.vbsDisable),
        h('button', { type: 'button', 'data-action': 'vbs-on', onclick: () => void vbs(false) }, tx.vbsEnable),
      ),
      h('h3', {}, tx.hags, ' ', stateBadge(hagsEnabled, tx.stateOn, tx.stateOff)),
      h('p', { class: 'note warning' }, tx.hagsWarning),
      h(
        'div',
        { class: 'actions' },
        h('button', { type: 'button', 'data-action': 'hags-on', onclick: () => void hags(true) }, tx.hagsEnable),
        h('button', { type: 'button', 'data-action': 'hags-off', onclick: () => void hags(false) }, tx.hagsDisable),
      ),
      switchMessage ? statusLine(switchMessage.text, switchMessage.error) : null,
    );
  }

  function render(): void {
    if (!root) return;
    const tx = pick(texts);
    const active = status?.active ?? false;
    const label = busy === 'on' ? tx.switchingOn : busy === 'off' ? tx.switchingOff : active ? tx.off : tx.on;
    const toggle = h('button', { type: 'button', class: active ? 'turbo-switch on' : 'turbo-switch primary', 'data-action': 'turbo', 'aria-pressed': active ? 'true' : 'false', disabled: busy !== null || !status, onclick: () => void switchTurbo(!active) }, label);
    const head = panel(
      tx.headTitle,
      h('p', { class: 'note' }, tx.intro),
      h(
        'div',
        { class: 'turbo-head' },
        toggle,
        h('div', {}, status ? badge(active ? tx.active : tx.inactive, active ? 'on' : '') : null, status?.activated_at_iso ? h('span', { class: 'muted' }, ' ', tx.since(formatDateTime(status.activated_at_iso))) : null),
      ),
      statusError ? statusLine(tx.loadFailed + statusError, true) : null,
      message ? statusLine(message.text, message.error) : null,
    );
    root.replaceChildren(
      h('div', { class: 'screen-head' }, h('h1', {}, tx.title)),
      head,
      h('div', { class: 'cards' }, status ? resultPanel(status) : h('div', {}), optionsPanel()),
      gameWatcherPanels(watcher, watcherError, watcherMessage, trigger ? (on) => void switchTrigger(on) : null),
      processPanel(),
      h('div', { class: 'cards' }, switchesPanel(), watchdogPanel(watchdog, watchdogError, () => void verifyWatchdog())),
    );
  }

  async function readStatus(): Promise<void> {
    const [boost, live, wd, gw] = await Promise.allSettled([
      invoke<BoostStatus>('get_boost_status'),
      invoke<LiveMonitorSnapshot>('get_live_telemetry'),
      invoke<WatchdogStatus>('get_watchdog_status'),
      invoke<GameWatcherStatus>('get_game_watcher_status'),
    ]);
    if (gw.status === 'fulfilled') {
      watcher = gw.value;
      grace = gw.value?.grace_remaining_secs != null ? { secs: gw.value.grace_remaining_secs, at: now() } : null;
      watcherError = null;
    } else watcherError = errorText(gw.reason);
    if (boost.status === 'fulfilled') {
      status = boost.value;
      statusError = null;
    } else statusError = errorText(boost.reason);
    if (live.status === 'fulfilled') {
      processes = live.value.processes;
      processError = null;
    } else processError = errorText(live.reason);
    if (wd.status === 'fulfilled') {
      watchdog = wd.value;
      watchdogError = null;
    } else watchdogError = errorText(wd.reason);
  }

  async function load(): Promise<void> {
    const [settings, audit, latency] = await Promise.allSettled([
      invoke<AppSettings>('get_app_settings'),
      invoke<SystemBoostAudit>('get_system_boost_audit'),
      invoke<LatencyAudit>('get_latency_audit'),
      readStatus(),
    ]);
    if (settings.status === 'fulfilled' && !optionsTouched) config = { ...DEFAULT_CONFIG, ...settings.value.boost_config };
    if (settings.status === 'fulfilled') trigger = settings.value.auto_game_trigger ?? null;
    if (audit.status === 'fulfilled') vbsDisabled = audit.value.vbs_disabled;
    if (latency.status === 'fulfilled') hagsEnabled = latency.value.hags_enabled;
    render();
  }

  // Between two reads of the watcher the badge counts on by itself, one second at a time.
  function countDown(): void {
    if (!grace || !watcher || watcher.grace_remaining_secs == null || busy) return;
    const left = Math.max(0, grace.secs - Math.floor((now() - grace.at) / 1000));
    if (left === watcher.grace_remaining_secs) return;
    watcher = { ...watcher, grace_remaining_secs: left };
    render();
  }

  async function tick(): Promise<void> {
    if (busy) return;
    await readStatus();
    render();
  }

  async function switchTrigger(enabled: boolean): Promise<void> {
    const wanted = triggerWith(trigger, enabled);
    try {
      watcher = await invoke<GameWatcherStatus>('update_game_watcher_config', { config: wanted });
      trigger = wanted;
      watcherMessage = null;
    } catch (err) {
      watcherMessage = errorText(err);
    }
    render();
  }

  async function switchTurbo(on: boolean): Promise<void> {
    if (busy) return;
    const tx = pick(texts);
    busy = on ? 'on' : 'off';
    message = null;
    render();
    try {
      if (on) {
        const sent = { ...config, custom_suspend_pids: liveSelection(config.custom_suspend_pids, processes) };
        status = await invoke<BoostStatus>('activate_turbo_boost', { config: sent });
        message = null;
      } else {
        status = await invoke<BoostStatus>('deactivate_turbo_boost');
        message = status.active ? { text: `${twin(status as { summary_message: string }, 'summary_message')} ${tx.incomplete}`, error: true } : null;
      }
    } catch (err) {
      message = { text: (on ? tx.onFailed : tx.offFailed) + errorText(err), error: true };
    } finally {
      busy = null;
    }
    await readStatus();
    render();
  }

  async function trimOne(p: LiveProcessInfo): Promise<void> {
    const tx = pick(texts);
    try {
      const freed = await invoke<number>('trim_single_process', { pid: p.pid });
      processMessage = { text: tx.trimmed(p.name, formatBytes(freed)), error: false };
    } catch (err) {
      processMessage = { text: tx.actionFailed + errorText(err), error: true };
    }
    await readStatus();
    render();
  }

  async function suspendOne(p: LiveProcessInfo): Promise<void> {
    const tx = pick(texts);
    const pausing = !(p.is_suspended || status?.suspended_pids.includes(p.pid));
    if (pausing && config.exclude_voice_apps && VOICE_CHAT.has(p.name.toLowerCase()) && !confirm(tx.pauseVoiceAsk(p.name))) return;
    try {
      const now = await invoke<boolean>('toggle_suspend_single_process', { pid: p.pid });
      processMessage = { text: now ? tx.pausedNow(p.name) : tx.resumedNow(p.name), error: false };
    } catch (err) {
      processMessage = { text: tx.actionFailed + errorText(err), error: true };
    }
    await readStatus();
    render();
  }

  async function purge(): Promise<void> {
    const tx = pick(texts);
    try {
      const done = await invoke<boolean>('purge_standby_ram_now');
      processMessage = done ? { text: tx.purged, error: false } : { text: tx.notPurged, error: true };
    } catch (err) {
      processMessage = { text: tx.actionFailed + errorText(err), error: true };
    }
    render();
  }

  async function vbs(disable: boolean): Promise<void> {
    const tx = pick(texts);
    if (disable && !confirm(tx.confirmVbs)) return;
    try {
      const audit = await invoke<SystemBoostAudit>('toggle_vbs_gaming_boost', { disable });
      vbsDisabled = audit.vbs_disabled;
      switchMessage = { text: tx.switched, error: false };
    } catch (err) {
      switchMessage = { text: tx.switchFailed + errorText(err), error: true };
    }
    render();
  }

  async function hags(enable: boolean): Promise<void> {
    const tx = pick(texts);
    try {
      hagsEnabled = await invoke<boolean>('toggle_hags_scheduling', { enable });
      switchMessage = { text: tx.switched, error: false };
    } catch (err) {
      switchMessage = { text: tx.switchFailed + errorText(err), error: true };
    }
    render();
  }

  async function verifyWatchdog(): Promise<void> {
    try {
      watchdog = await invoke<WatchdogStatus>('verify_watchdog_heartbeat');
      watchdogError = null;
    } catch (err) {
      watchdogError = errorText(err);
    }
    render();
  }

  return {
    id: 'turbo',
    get label() {
      return pick(texts).title;
    },
    mount(el) {
      root = el;
      render();
      void load();
      if (refreshMs > 0) {
        timer = setInterval(() => void tick(), refreshMs);
        countdown = setInterval(countDown, 1000);
      }
    },
    unmount() {
      if (timer) clearInterval(timer);
      if (countdown) clearInterval(countdown);
      timer = countdown = undefined;
      root = null;
    },
    refresh() {
      void tick();
    },
    hasUnsavedChanges() {
      return false;
    },
  };
}
