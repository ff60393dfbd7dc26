// The PC check: the health report's score as a gauge with its grade, the findings by
// weight with what to do (and the button where the program can do it), what could not
// be checked, the shader caches with their cleaner, and the AI hardware probe.
import { h } from '../dom';
import { formatNumber } from '../format';
import { currentLanguage, pick, twin } from '../i18n';
import { invoke as realInvoke } from '../ipc';
import type { Screen } from '../screens';
import { badge, facts, panel, statusLine } from '../widgets';

type Invoke = typeof realInvoke;

export interface HealthIssue {
  id: string;
  severity: 'critical' | 'warning' | 'info';
  title_de: string;
  title_en: string;
  detail_de: string;
  detail_en: string;
  fps_impact: string;
  fps_impact_en?: string;
  fix_action_id: string | null;
}

export interface HealthUnchecked {
  id: string;
  title_de: string;
  title_en: string;
  reason_de: string;
  reason_en: string;
}

export interface PcHealthReport {
  score_pct: number;
  grade: string;
  resolution_label: string;
  current_hz: number;
  max_supported_hz: number;
  hags_enabled: boolean;
  shader_cache_mb: number;
  vbs_disabled: boolean;
  rebar_enabled: boolean;
  xmp_ok: boolean;
  gpu_driver_tuned: boolean;
  primary_gpu_vendor: string;
  issues: HealthIssue[];
  display_reported_hz: number;
  saved_refresh_hz: number | null;
  checks_total: number;
  checks_measured: number;
  not_checked: HealthUnchecked[];
  incomplete: boolean;
}

export interface ShaderCacheCleanup {
  files_removed: number;
  bytes_freed: number;
  mb_freed: number;
  cleaned_folders: string[];
  summary: string;
}

export interface AiHardwareProbe {
  directml_dll_loaded: boolean;
  directml_device_created: boolean;
  d3d12_hardware_device_ok: boolean;
  active_adapter_name: string;
  native_fp16_shader_ops: boolean;
  highest_shader_model: string;
  execution_tier: string;
  npu_devices: string[];
  idle_igpu_name: string | null;
  ssim_throughput_mpix_per_sec: number;
  compute_latency_ms: number;
  status_summary: string;
}

const texts = {
  de: {
    title: 'PC-Check',
    intro: 'Ein Blick auf den ganzen Spiele-PC. Der Check ändert nichts; die Knöpfe bei den Befunden tun es.',
    run: 'Erneut prüfen',
    running: 'PC wird geprüft … (Bildschirm, Treiber, Speicher, Laufwerke; das kann bis zu 30 s dauern)',
    failed: 'Der PC-Check ist fehlgeschlagen: ',
    scoreTitle: 'Gesamtwertung',
    gauge: (score: number, grade: string) => `Wertung ${score} von 100, Note ${grade}`,
    measured: (n: number, total: number) => `${n} von ${total} Prüfungen gemessen`,
    incomplete: 'Zu viele Prüfungen waren nicht messbar: keine Note. Die Wertung zählt nur, was gemessen wurde.',
    findingsTitle: 'Befunde',
    noFindings: 'Keine Befunde: bei allem, was gemessen wurde, ist der PC gut eingestellt.',
    impact: 'Wirkung',
    critical: 'kritisch',
    warning: 'Warnung',
    info: 'Hinweis',
    uncheckedTitle: 'Nicht geprüft',
    notChecked: 'nicht geprüft',
    displayTitle: 'Bildschirm',
    resolution: 'Auflösung',
    rate: 'Bildwiederholrate',
    reported: 'Meldet der Bildschirm',
    hwDefault: (hz: number) => `${hz} Hz (Standardrate der Hardware, die echte Rate ist unbekannt)`,
    best: 'Höchste Rate',
    savedMode: 'Vorher (gespeichert)',
    restoreRate: (hz: number) => `Zurück auf ${hz} Hz`,
    fix: {
      fix_monitor_hz: 'Höchste Rate einstellen',
      fix_vbs: 'Speicherintegrität ausschalten',
      fix_hags: 'HAGS einschalten',
      fix_nvidia_driver: 'NVIDIA-Einstellungen setzen',
      fix_amd_intel_driver: 'Treiber-Einstellungen setzen',
      fix_usb_irq: 'USB- und Interrupt-Einstellungen setzen',
    } as Record<string, string>,
    working: 'Wird ausgeführt …',
    fixed: 'Erledigt. Der PC wird neu geprüft.',
    fixFailed: 'Fehlgeschlagen: ',
    restartNote: 'Wirkt nach einem Neustart.',
    cacheTitle: 'Shader-Caches',
    cacheSize: 'Größe',
    cacheClean: 'Shader-Caches leeren',
    cacheCleaning: 'Shader-Caches werden geleert …',
    cacheNote: 'Spiele bauen ihre Shader danach neu; die ersten Minuten können kurz ruckeln.',
    aiTitle: 'KI-Hardware',
    aiRun: 'KI-Hardware prüfen',
    aiRunning: 'DirectML, Direct3D 12 und die Prozessorleistung werden gemessen …',
    aiFailed: 'Die KI-Prüfung ist fehlgeschlagen: ',
    tier: 'Ausführung',
    adapter: 'Grafikkarte',
    model: 'Shader-Modell',
    directml: 'DirectML',
    npu: 'NPU',
    ssim: 'SSIM (1080p, Prozessor)',
    verified: 'verifiziert',
    loadedOnly: 'geladen, kein Gerät',
    absent: 'nicht vorhanden',
    none: 'keine',
    turboHint: 'Die Einstellungen, die nur während des Spielens gelten (Timer, Energieplan, Hintergrund-Apps), setzt der Turbo-Boost.',
  },
  en: {
    title: 'PC check',
    intro: 'One look at the whole gaming PC. The check changes nothing; the buttons at the findings do.',
    run: 'Check again',
    running: 'Checking the PC … (display, drivers, memory, drives; this can take up to 30 s)',
    failed: 'The PC check failed: ',
    scoreTitle: 'Overall score',
    gauge: (score: number, grade: string) => `Score ${score} of 100, grade ${grade}`,
    measured: (n: number, total: number) => `${n} of ${total} checks measured`,
    incomplete: 'Too many checks could not be measured: no grade. The score counts only what was measured.',
    findingsTitle: 'Findings',
    noFindings: 'No findings: everything that was measured is set up well.',
    impact: 'Effect',
    critical: 'critical',
    warning: 'warning',
    info: 'note',
    uncheckedTitle: 'Not checked',
    notChecked: 'not checked',
    displayTitle: 'Display',
    resolution: 'Resolution',
    rate: 'Refresh rate',
    reported: 'The display reports',
    hwDefault: (hz: number) => `${hz} Hz (the hardware default, the real rate is not known)`,
    best: 'Highest rate',
    savedMode: 'Before (kept)',
    restoreRate: (hz: number) => `Back to ${hz} Hz`,
    fix: {
      fix_monitor_hz: 'Set the highest rate',
      fix_vbs: 'Turn memory integrity off',
      fix_hags: 'Turn HAGS on',
      fix_nvidia_driver: 'Apply NVIDIA settings',
      fix_amd_intel_driver: 'Apply driver settings',
      fix_usb_irq: 'Apply USB and interrupt settings',
    } as Record<string, string>,
    working: 'Working …',
    fixed: 'Done. The PC is checked again.',
    fixFailed: 'Failed: ',
    restartNote: 'Takes effect after a restart.',
    cacheTitle: 'Shader caches',
    cacheSize: 'Size',
    cacheClean: 'Clear shader caches',
    cacheCleaning: 'Clearing the shader caches …',
    cacheNote: 'Games build their shaders again afterwards; the first minutes may stutter briefly.',
    aiTitle: 'AI hardware',
    aiRun: 'Check AI hardware',
    aiRunning: 'Measuring DirectML, Direct3D 12 and the processor …',
    aiFailed: 'The AI check failed: ',
    tier: 'Runs on',
    adapter: 'Graphics card',
    model: 'Shader model',
    directml: 'DirectML',
    npu: 'NPU',
    ssim: 'SSIM (1080p, processor)',
    verified: 'verified',
    loadedOnly: 'loaded, no device',
    absent: 'not present',
    none: 'none',
    turboHint: 'The settings that only hold while playing (timer, power plan, background apps) are set by the turbo boost.',
  },
};

// The score each finding costs, as the report counts it.
const PENALTY: Record<string, number> = {
  monitor_on_igpu: 25,
  game_on_igpu: 25,
  monitor_hz: 22,
  win11_vbs: 18,
  gpu_driver: 14,
  ram_single_channel: 12,
  ram_wrong_slots: 12,
  ram_xmp: 10,
  laptop_on_battery: 10,
  hags: 8,
  usb_irq: 8,
  rebar: 8,
  games_on_hdd: 6,
  laptop_power_mode: 6,
};

export function penaltyOf(issue: Pick<HealthIssue, 'id' | 'severity'>): number {
  if (issue.id === 'gpu_pcie_lanes') return issue.severity === 'critical' ? 15 : 3;
  return PENALTY[issue.id] ?? 0;
}

/** The findings by what they cost, the heaviest first; equal weights keep the report's order. */
export function byWeight(issues: HealthIssue[]): HealthIssue[] {
  return issues.map((issue, i) => ({ issue, i })).sort((a, b) => penaltyOf(b.issue) - penaltyOf(a.issue) || a.i - b.i).map((x) => x.issue);
}

// What each fix button runs.
const FIX_COMMANDS: Record<string, (invoke: Invoke) => Promise<unknown>> = {
  fix_monitor_hz: (invoke) => invoke<unknown>('fix_max_monitor_refresh_rate'),
  fix_vbs: (invoke) => invoke<unknown>('toggle_vbs_gaming_boost', { disable: true }),
  fix_hags: (invoke) => invoke<unknown>('toggle_hags_scheduling', { enable: true }),
  fix_nvidia_driver: (invoke) => invoke<unknown>('apply_nvidia_esports_driver'),
  fix_amd_intel_driver: (invoke) => invoke<unknown>('apply_amd_intel_driver_boost'),
  fix_usb_irq: (invoke) => invoke<unknown>('apply_usb_irq_tuning'),
};
const NEEDS_RESTART = new Set(['fix_vbs', 'fix_hags']);

function en(): boolean {
  return currentLanguage() === 'en';
}

const SVG = 'http://www.w3.org/2000/svg';
function svg(tag: string, attrs: Record<string, string | number>, ...children: Node[]): SVGElement {
  const el = document.createElementNS(SVG, tag);
  for (const [k, v] of Object.entries(attrs)) el.setAttribute(k, String(v));
  el.append(...children);
  return el;
}

function scoreKind(r: PcHealthReport): string {
  if (r.incomplete) return 'unknown';
  if (r.score_pct >= 85) return 'good';
  if (r.score_pct >= 50) return 'fair';
  return 'poor';
}

/** The score as a ring, the grade inside. */
export function scoreGauge(r: PcHealthReport): HTMLElement {
  const tx = pick(texts);
  const radius = 52;
  const length = 2 * Math.PI * radius;
  const shown = r.incomplete ? 0 : Math.max(0, Math.min(100, r.score_pct));
  const ring = svg(
    'svg',
    { viewBox: '0 0 120 120', width: 140, height: 140, 'aria-hidden': 'true' },
    svg('circle', { cx: 60, cy: 60, r: radius, class: 'pc-gauge-track' }),
    svg('circle', {
      cx: 60,
      cy: 60,
      r: radius,
      class: 'pc-gauge-value',
      'stroke-dasharray': `${((shown / 100) * length).toFixed(1)} ${length.toFixed(1)}`,
      transform: 'rotate(-90 60 60)',
    }),
  );
  return h(
    'div',
    { class: `pc-gauge ${scoreKind(r)}`, role: 'img', 'aria-label': tx.gauge(r.score_pct, r.grade) },
    ring,
    h('div', { class: 'pc-gauge-text' }, h('span', { class: 'pc-grade' }, r.grade), h('span', { class: 'pc-score' }, `${r.score_pct}/100`)),
  );
}

export interface PcCheckDeps {
  invoke?: Invoke;
}

export function createPcCheckScreen(deps: PcCheckDeps = {}): Screen {
  const invoke = deps.invoke ?? realInvoke;
  let root: HTMLElement | null = null;
  let report: PcHealthReport | null = null;
  let reportLine: HTMLElement | null = null;
  let cacheLine: HTMLElement | null = null;
  let ai: AiHardwareProbe | null = null;
  let aiLine: HTMLElement | null = null;
  let busy = false;
  let note: { text: string; error: boolean } | null = null;

  function severityBadge(s: HealthIssue['severity']): HTMLElement {
    const tx = pick(texts);
    return badge(tx[s], s === 'critical' ? 'protected' : s === 'warning' ? 'warn' : 'info');
  }

  function issueItem(issue: HealthIssue): HTMLElement {
    const tx = pick(texts);
    const action = issue.fix_action_id && FIX_COMMANDS[issue.fix_action_id] ? issue.fix_action_id : null;
    const button = action
      ? h('button', { type: 'button', class: 'primary', 'data-fix': action, onclick: () => void fix(action) }, tx.fix[action] ?? action)
      : null;
    return h(
      'li',
      { class: `pc-issue ${issue.severity}`, 'data-issue': issue.id },
      h('div', { class: 'pc-issue-head' }, severityBadge(issue.severity), h('strong', {}, en() ? issue.title_en : issue.title_de)),
      h('p', {}, en() ? issue.detail_en : issue.detail_de),
      h('p', { class: 'muted' }, `${tx.impact}: ${twin(issue, 'fps_impact')}`, action && NEEDS_RESTART.has(action) ? ` · ${tx.restartNote}` : ''),
      button ? h('div', { class: 'actions' }, button) : null,
    );
  }

  function displayPanel(r: PcHealthReport): HTMLElement {
    const tx = pick(texts);
    const restore =
      r.saved_refresh_hz !== null
        ? h('button', { type: 'button', 'data-action': 'restore-rate', onclick: () => void restoreRate() }, tx.restoreRate(r.saved_refresh_hz))
        : null;
    return panel(
      tx.displayTitle,
      facts([
        [tx.resolution, r.resolution_label],
        [tx.rate, r.display_reported_hz <= 1 ? tx.hwDefault(r.display_reported_hz) : formatNumber(r.current_hz, 0, 'Hz')],
        [tx.best, formatNumber(r.max_supported_hz, 0, 'Hz')],
        [tx.savedMode, r.saved_refresh_hz !== null ? formatNumber(r.saved_refresh_hz, 0, 'Hz') : null],
      ]),
      restore ? h('div', { class: 'actions' }, restore) : null,
    );
  }

  function cachePanel(r: PcHealthReport | null): HTMLElement {
    const tx = pick(texts);
    cacheLine = cacheLine ?? h('div', {});
    return panel(
      tx.cacheTitle,
      r ? facts([[tx.cacheSize, formatNumber(r.shader_cache_mb, 1, 'MB')]]) : null,
      h('p', { class: 'note' }, tx.cacheNote),
      h('div', { class: 'actions' }, h('button', { type: 'button', 'data-action': 'clear-caches', onclick: () => void clearCaches() }, tx.cacheClean)),
      cacheLine,
    );
  }

  function aiPanel(): HTMLElement {
    const tx = pick(texts);
    aiLine = aiLine ?? h('div', {});
    const dml = (p: AiHardwareProbe) =>
      p.directml_device_created ? badge(tx.verified, 'on') : p.directml_dll_loaded ? badge(tx.loadedOnly, 'warn') : badge(tx.absent);
    const rows: [string, Node | string | null][] = ai
      ? [
          [tx.tier, h('strong', {}, ai.execution_tier)],
          [tx.adapter, ai.active_adapter_name],
          [tx.model, ai.highest_shader_model],
          [tx.directml, dml(ai)],
          [tx.npu, ai.npu_devices.length ? ai.npu_devices.join(', ') : tx.none],
          [tx.ssim, `${formatNumber(ai.ssim_throughput_mpix_per_sec, 0, 'MPix/s')} · ${formatNumber(ai.compute_latency_ms, 1, 'ms')}`],
        ]
      : [];
    return panel(
      tx.aiTitle,
      facts(rows),
      ai ? h('p', { class: 'note' }, ai.status_summary) : null,
      h('div', { class: 'actions' }, h('button', { type: 'button', 'data-action': 'ai-probe', onclick: () => void runAi() }, tx.aiRun)),
      aiLine,
    );
  }

  function render(): void {
    if (!root) return;
    const tx = pick(texts);
    cacheLine = null;
    aiLine = null;
    reportLine = reportLine ?? h('div', {});
    const runButton = h('button', { type: 'button', 'data-action': 'check', onclick: () => void check() }, tx.run);
    const parts: (Node | null)[] = [h('h1', {}, tx.title), h('p', { class: 'hint' }, tx.intro), h('div', { class: 'actions' }, runButton), reportLine];
    if (report) {
      const r = report;
      const items = byWeight(r.issues).map(issueItem);
      parts.push(
        h(
          'div',
          { class: 'cards' },
          panel(
            tx.scoreTitle,
            h('div', { class: 'pc-score-row' }, scoreGauge(r), h('div', {}, h('p', {}, tx.measured(r.checks_measured, r.checks_total)), r.incomplete ? statusLine(tx.incomplete, true) : null)),
          ),
          displayPanel(r),
        ),
        panel(tx.findingsTitle, items.length ? h('ul', { class: 'pc-issues' }, ...items) : h('p', {}, tx.noFindings), h('p', { class: 'hint' }, tx.turboHint)),
        r.not_checked.length
          ? panel(
              tx.uncheckedTitle,
              h(
                'ul',
                { class: 'pc-unchecked' },
                ...r.not_checked.map((u) =>
                  h('li', { 'data-unchecked': u.id }, badge(tx.notChecked), ' ', h('strong', {}, en() ? u.title_en : u.title_de), ' — ', en() ? u.reason_en : u.reason_de),
                ),
              ),
            )
          : null,
      );
    }
    parts.push(h('div', { class: 'cards' }, cachePanel(report), aiPanel()));
    root.replaceChildren(...parts.filter((p): p is Node => p !== null));
    if (note) reportLine.replaceChildren(statusLine(note.text, note.error));
  }

  function say(line: HTMLElement | null, text: string, error = false): void {
    line?.replaceChildren(statusLine(text, error));
  }

  async function check(): Promise<void> {
    if (busy) return;
    busy = true;
    const tx = pick(texts);
    note = { text: tx.running, error: false };
    render();
    try {
      report = await invoke<PcHealthReport>('get_pc_health_report');
      note = null;
      reportLine?.replaceChildren();
    } catch (err) {
      note = { text: tx.failed + (err as Error).message, error: true };
    } finally {
      busy = false;
    }
    render();
  }

  // Runs one command that changes the PC, then checks again; a failure is shown as one.
  async function changeThenCheck(call: (invoke: Invoke) => Promise<unknown>, done: string | null): Promise<void> {
    if (busy) return;
    const tx = pick(texts);
    busy = true;
    note = { text: tx.working, error: false };
    render();
    try {
      await call(invoke);
    } catch (err) {
      busy = false;
      note = { text: tx.fixFailed + (err as Error).message, error: true };
      render();
      return;
    }
    busy = false;
    await check();
    if (!note && done) {
      note = { text: done, error: false };
      render();
    }
  }

  function fix(action: string): Promise<void> {
    const command = FIX_COMMANDS[action];
    if (!command) return Promise.resolve();
    return changeThenCheck(command, pick(texts).fixed);
  }

  const restoreRate = () => changeThenCheck((invoke) => invoke<[number, number]>('restore_monitor_refresh_rate'), null);

  async function clearCaches(): Promise<void> {
    if (busy) return;
    const tx = pick(texts);
    busy = true;
    say(cacheLine, tx.cacheCleaning);
    try {
      const done = await invoke<ShaderCacheCleanup>('clear_gpu_shader_caches');
      if (report) report = { ...report, shader_cache_mb: Math.max(0, report.shader_cache_mb - done.mb_freed) };
      render();
      say(cacheLine, done.summary);
    } catch (err) {
      say(cacheLine, tx.fixFailed + (err as Error).message, true);
    } finally {
      busy = false;
    }
  }

  async function runAi(): Promise<void> {
    if (busy) return;
    const tx = pick(texts);
    busy = true;
    say(aiLine, tx.aiRunning);
    try {
      ai = await invoke<AiHardwareProbe>('run_ai_hardware_probe');
      render();
    } catch (err) {
      say(aiLine, tx.aiFailed + (err as Error).message, true);
    } finally {
      busy = false;
    }
  }

  return {
    id: 'pccheck',
    get label() {
      return pick(texts).title;
    },
    mount(el: HTMLElement) {
      root = el;
      render();
      if (!report) void check();
    },
    unmount() {
      root = null;
      reportLine = null;
    },
    refresh() {
      void check();
    },
  };
}
