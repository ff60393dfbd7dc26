// The live telemetry screen: which processes hold video memory and RAM, the
// GPUs, memory pressure, the game in front with its frame rate, the last
// minute as a chart and the turbo's state. It asks the program once a second,
// and only while it is open and the window is visible.
import { type ChartFactory, type ChartKey, CHART_SERIES, createLiveChart, type LiveChart } from './chart';
import { h } from './dom';
import {
  DASH,
  formatBytes,
  formatClock,
  formatDateTime,
  formatNumber,
  formatPercent,
  formatUsage,
  parseTimestamp,
  share,
  yesNo,
} from './format';
import { SampleWindow, type Series } from './history';
import { pick, t, twin, twinLines } from './i18n';
import { invoke as realInvoke } from './ipc';
import { Poller } from './poller';
import type { Screen } from './screens';
import type { BoostStatus, LiveMonitorSnapshot, LiveProcessInfo } from './types';
import { adapterTable, badge, type Column, facts, panel, statusLine, table } from './widgets';

type Invoke = typeof realInvoke;

export const POLL_INTERVAL_MS = 1000;

// The switch of the present-event trace that measures the frame rate.
const traceTexts = {
  de: {
    start: 'FPS-Messung starten',
    stop: 'FPS-Messung beenden',
    failed: 'Die FPS-Messung wurde nicht gestartet: ',
  },
  en: {
    start: 'Start FPS measuring',
    stop: 'Stop FPS measuring',
    failed: 'FPS measuring did not start: ',
  },
};

export interface TelemetryDeps {
  invoke?: Invoke;
  createChart?: ChartFactory;
  now?: () => number;
  doc?: Document;
}

/** The chart's figures of one snapshot; a frame rate only while one is measured. */
export function chartSample(s: LiveMonitorSnapshot): Series<ChartKey> {
  const fps = s.fps_metrics;
  return {
    gpu3d: fps.gpu_3d_busy_pct,
    vram: share(s.gpu_vram_used_bytes, s.gpu_vram_total_bytes),
    ram: s.system_ram_load_percent,
    fps: fps.target_pid !== null ? fps.avg_fps : null,
  };
}

/** The name shown as the game in front: the measured target, else the foreground process. */
export function foregroundName(s: LiveMonitorSnapshot): string | null {
  return s.fps_metrics.target_process_name ?? s.foreground_process_name;
}

function pressureBadge(level: string): HTMLElement {
  return badge(t.pressure[level] ?? level, `pressure-${level.toLowerCase()}`);
}

function card(title: string, headline: string | Node, ...rest: (Node | null)[]): HTMLElement {
  return h('article', { class: 'card' }, h('h3', {}, title), h('div', { class: 'headline' }, headline), ...rest);
}

function gpuCard(s: LiveMonitorSnapshot): HTMLElement {
  return card(
    t.cardGpu,
    s.primary_gpu_name,
    facts([
      [t.vramUsed, formatUsage(s.gpu_vram_used_bytes, s.gpu_vram_total_bytes)],
      [t.vramBudget, s.gpu_vram_budget_bytes ? formatBytes(s.gpu_vram_budget_bytes) : DASH],
      [t.vramPressure, pressureBadge(s.gpu_vram_pressure_level)],
      [t.gpu3d, formatPercent(s.fps_metrics.gpu_3d_busy_pct)],
    ]),
  );
}

function ramCard(s: LiveMonitorSnapshot): HTMLElement {
  return card(
    t.cardRam,
    formatPercent(s.system_ram_load_percent, 0),
    facts([
      [t.ramUsed, formatUsage(s.system_ram_used_bytes, s.system_ram_total_bytes)],
      [t.ramLoad, formatPercent(s.system_ram_load_percent, 0)],
    ]),
  );
}

function gameCard(s: LiveMonitorSnapshot): HTMLElement {
  const fps = s.fps_metrics;
  const name = foregroundName(s);
  const measured = fps.target_pid !== null;
  const headline = h('span', { class: 'game-name' }, name ?? t.noForeground);
  if (measured) headline.append(h('span', { class: 'muted' }, ` · PID ${fps.target_pid}`));
  const mode = s.foreground_process_name
    ? badge(s.foreground_fullscreen_detected ? t.fullscreen : t.windowed, s.foreground_fullscreen_detected ? 'on' : '')
    : null;
  return card(
    t.cardGame,
    headline,
    mode,
    facts([
      [t.fpsAvg, measured ? formatNumber(fps.avg_fps, 0) : t.fpsNotMeasured],
      [t.fpsLow, measured ? formatNumber(fps.one_percent_low_fps, 0) : DASH],
      [t.frameTime, measured ? formatNumber(fps.frame_time_ms, 2, 'ms') : DASH],
      [t.refreshRate, formatNumber(fps.display_refresh_hz, 0, 'Hz')],
      [t.presentation, twin(fps, 'presentation_mode')],
    ]),
    h('p', { class: 'note' }, twin(fps, 'status_note')),
  );
}

function reclaimCard(s: LiveMonitorSnapshot): HTMLElement {
  return card(
    t.cardReclaimable,
    formatBytes(s.reclaimable_vram_bytes),
    facts([
      [t.reclaimVram, formatBytes(s.reclaimable_vram_bytes)],
      [t.reclaimRam, formatBytes(s.reclaimable_ram_bytes)],
      [t.reclaimCount, formatNumber(s.reclaimable_process_count)],
    ]),
  );
}

function processState(p: LiveProcessInfo): HTMLElement {
  const cell = h('span', { class: 'badges' });
  if (p.is_suspended) cell.append(badge(t.suspended, 'warn'));
  if (p.is_pinned_bg) cell.append(badge(t.pinnedBg, 'info'));
  if (p.reclaimable) cell.append(badge(t.reclaimable, 'on'));
  if (p.protected_reason !== null) cell.append(badge(twin(p as { protected_reason: string }, 'protected_reason'), 'protected'));
  return cell;
}

/** The one GPU all listed processes use, or null when they use several. */
export function singleAdapter(rows: LiveProcessInfo[]): string | null {
  const names = new Set(rows.map((p) => p.gpu_adapter_name));
  return names.size === 1 ? rows[0].gpu_adapter_name : null;
}

function processTable(rows: LiveProcessInfo[]): HTMLElement {
  if (!rows.length) return h('p', { class: 'status' }, t.noProcesses);
  const one = singleAdapter(rows);
  const columns: (Column<LiveProcessInfo> | null)[] = [
    { label: t.colProcess, cell: (p) => h('span', p.exe_path ? { title: p.exe_path } : {}, p.name) },
    { label: t.colPid, cell: (p) => String(p.pid), numeric: true },
    { label: t.colCategory, cell: (p) => twin(p, 'category'), wrap: true },
    { label: t.colVram, title: t.colVramTitle, cell: (p) => formatBytes(p.dedicated_vram_bytes), numeric: true },
    { label: t.colShared, title: t.colSharedTitle, cell: (p) => formatBytes(p.shared_vram_bytes), numeric: true },
    // Protected processes are never opened: their working set is not known.
    { label: t.colRam, cell: (p) => (p.ram_working_set_bytes ? formatBytes(p.ram_working_set_bytes) : DASH), numeric: true },
    { label: t.colGpu3d, title: t.colGpu3dTitle, cell: (p) => formatPercent(p.gpu_3d_utilization_pct), numeric: true },
    // With one GPU its name stands once, above the table.
    one === null ? { label: t.colAdapter, cell: (p) => p.gpu_adapter_name, wrap: true } : null,
    { label: t.colState, cell: processState, wrap: true },
  ];
  const grid = table(
    columns.filter((c) => c !== null),
    rows,
    (p) => ({ 'data-pid': String(p.pid) }),
  );
  return one === null ? grid : h('div', {}, h('p', { class: 'note on-gpu' }, t.processesOnGpu(one)), grid);
}

function pidList(pids: number[]): string {
  return pids.length ? pids.join(', ') : t.none;
}

export function turboContent(b: BoostStatus): HTMLElement {
  const on = b.active;
  const rows: [string, string | null][] = [
    [t.turboSince, on ? formatDateTime(b.activated_at_iso) : null],
    [t.turboTrimmed, on ? formatNumber(b.trimmed_process_count) : null],
    [t.turboReclaimed, on ? formatBytes(b.reclaimed_ram_bytes_estimate) : null],
    [t.turboRam, on ? `${formatBytes(b.ram_before_bytes)} → ${formatBytes(b.ram_after_bytes)}` : null],
    [t.turboVram, on ? `${formatBytes(b.vram_before_bytes)} → ${formatBytes(b.vram_after_bytes)}` : null],
    [t.turboSuspended, on ? pidList(b.suspended_pids) : null],
    [t.turboPinned, on ? pidList(b.pinned_bg_pids) : null],
    [t.turboGamePid, b.pinned_game_pid !== null ? String(b.pinned_game_pid) : null],
    [t.turboTimer, formatNumber(b.timer_resolution_ms, 3, 'ms')],
    [t.turboTimerBefore, on ? formatNumber(b.timer_before_ms, 3, 'ms') : null],
    [
      t.turboPowerPlan,
      b.active_power_plan_label !== null || b.power_plan_before_label !== null
        ? [b.power_plan_before_label ?? DASH, b.active_power_plan_label].filter((x) => x !== null).join(' → ')
        : null,
    ],
    [t.turboStandby, on ? yesNo(b.standby_ram_purged) : null],
  ];
  const el = h(
    'div',
    { class: 'turbo' },
    h('p', {}, badge(on ? t.turboActive : t.turboInactive, on ? 'on' : ''), ' ', twin(b as { summary_message: string }, 'summary_message')),
    facts(rows),
  );
  if (b.boost_highlights.length) el.append(h('ul', { class: 'highlights' }, ...twinLines(b.boost_highlights, b.boost_highlights_en).map((x) => h('li', {}, x))));
  if (b.action_log.length)
    el.append(h('details', {}, h('summary', {}, t.turboLog), h('ul', { class: 'log' }, ...twinLines(b.action_log, b.action_log_en).map((x) => h('li', {}, x)))));
  return el;
}

export function createTelemetryScreen(deps: TelemetryDeps = {}): Screen {
  const invoke = deps.invoke ?? realInvoke;
  const createChart = deps.createChart ?? createLiveChart;
  const now = deps.now ?? (() => Date.now());
  let poller: Poller | null = null;
  let chart: LiveChart | null = null;
  // Kept while the screen is closed: coming back within the minute shows the
  // earlier part, with a break where nothing was measured.
  const history = new SampleWindow<ChartKey>(CHART_SERIES);
  let parts: {
    status: HTMLElement;
    cards: HTMLElement;
    guard: HTMLElement;
    turbo: HTMLElement;
    adapters: HTMLElement;
    processes: HTMLElement;
  } | null = null;

  let traceError: string | null = null;
  function traceSwitch(running: boolean): HTMLElement {
    const x = pick(traceTexts);
    const button = h('button', { 'data-action': 'fps-trace' }, running ? x.stop : x.start);
    button.addEventListener('click', async () => {
      button.disabled = true;
      try {
        await invoke<null>('set_fps_etw_monitoring', { enabled: !running });
        traceError = null;
      } catch (e) {
        traceError = x.failed + (e as Error).message;
      }
      poller?.poke();
    });
    return h('div', { class: 'actions' }, button);
  }

  function showSnapshot(s: LiveMonitorSnapshot): void {
    if (!parts) return;
    parts.status.replaceChildren(statusLine(t.telemetryAsOf(formatClock(s.timestamp_iso))));
    const game = gameCard(s);
    game.append(traceSwitch(s.fps_metrics.etw_active));
    if (traceError) game.append(statusLine(traceError, true));
    parts.cards.replaceChildren(gpuCard(s), ramCard(s), game, reclaimCard(s));
    const guard = s.anticheat_status;
    parts.guard.replaceChildren(badge(twin(guard, 'mode_label'), guard.multiplayer_guard_active ? 'protected' : ''));
    parts.adapters.replaceChildren(adapterTable(s.gpu_adapters_live));
    parts.processes.replaceChildren(processTable(s.processes));
    const time = parseTimestamp(s.timestamp_iso);
    history.push(Number.isNaN(time) ? now() : time, chartSample(s));
    chart?.update(history.data());
  }

  async function tick(): Promise<void> {
    const [snapshot, boost] = await Promise.allSettled([
      invoke<LiveMonitorSnapshot>('get_live_telemetry'),
      invoke<BoostStatus>('get_boost_status'),
    ]);
    if (!parts) return;
    if (snapshot.status === 'fulfilled') showSnapshot(snapshot.value);
    else parts.status.replaceChildren(statusLine(t.telemetryFailed + (snapshot.reason as Error).message, true));
    parts.turbo.replaceChildren(
      boost.status === 'fulfilled' ? turboContent(boost.value) : statusLine(t.turboFailed + (boost.reason as Error).message, true),
    );
  }

  return {
    id: 'telemetry',
    get label() {
      return t.telemetryTitle;
    },
    mount(root) {
      const chartBox = h('div', { class: 'chart' });
      parts = {
        status: h('div', {}, statusLine(t.telemetryLoading)),
        cards: h('div', { class: 'cards' }),
        guard: h('div', { class: 'guard' }),
        turbo: h('div', {}),
        adapters: h('div', { class: 'scroll' }),
        processes: h('div', { class: 'scroll' }),
      };
      root.replaceChildren(
        h('div', { class: 'screen-head' }, h('h1', {}, t.telemetryTitle), parts.status),
        parts.cards,
        parts.guard,
        panel(t.chartTitle, chartBox),
        panel(t.processesTitle, parts.processes),
        panel(t.adaptersTitle, parts.adapters),
        panel(t.turboTitle, parts.turbo),
      );
      chart = createChart(chartBox);
      chart.update(history.data());
      poller = new Poller({ intervalMs: POLL_INTERVAL_MS, tick, doc: deps.doc });
      poller.start();
    },
    unmount() {
      poller?.stop();
      poller = null;
      chart?.destroy();
      chart = null;
      parts = null;
    },
    refresh() {
      poller?.poke();
    },
  };
}
