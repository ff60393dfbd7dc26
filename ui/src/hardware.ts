// The hardware screen: processor topology with the game and background CPU
// lists, the graphics adapters, memory, the AI offload recommendation, and the
// live state of the NVIDIA GPU (read every two seconds while the screen is open)
// with the choice of its hardware boost level.
import { h } from './dom';
import { DASH, formatBytes, formatCpuList, formatDateTime, formatMebibytes, formatNumber, formatPercent, yesNo } from './format';
import { pick, t, twin } from './i18n';
import { invoke as realInvoke } from './ipc';
import { Poller } from './poller';
import type { Screen } from './screens';
import type { AiOffloadProfile, CpuProfile, GpuBoostProfile, GpuBoostStatus, HardwareProfile, MemoryStatus } from './types';
import { adapterTable, badge, facts, panel, statusLine, table } from './widgets';

type Invoke = typeof realInvoke;

export const GPU_STATUS_INTERVAL_MS = 2000;

const texts = {
  de: {
    boostTitle: 'GPU-Hardware-Boost',
    boostIntro:
      'Hebt das Power-Limit der NVIDIA-GPU auf das Maximum und setzt Takt-Offsets. Deine eigenen Werte werden vorher gesichert und mit „Aus“ (auch nach einem Absturz) zurückgesetzt.',
    levels: { off: 'Aus', safe: 'Sicher', turbo: 'Turbo' } as Record<GpuBoostProfile, string>,
    levelHints: {
      off: () => 'Eigene Werte der GPU',
      safe: (core: number, mem: number) => `Max. Power-Limit, +${core} MHz GPU / +${mem} MHz VRAM`,
      turbo: (core: number, mem: number, same: boolean) =>
        `Max. Power-Limit, +${core} MHz GPU / +${mem} MHz VRAM${same ? ' (auf dieser GPU wie Sicher)' : ''}; über 85 °C nur Sicher`,
    } as Record<GpuBoostProfile, (core: number, mem: number, same: boolean) => string>,
    active: 'aktiv',
    applying: 'Wird angewendet …',
    failed: 'GPU-Boost fehlgeschlagen: ',
    needsNvidia: 'Nur mit einer NVIDIA-GPU und ihrem Treiber verfügbar.',
    needsAdmin: 'Sicher und Turbo brauchen Administratorrechte – das Programm als Administrator starten.',
    levelGroup: 'GPU-Boost-Stufe',
  },
  en: {
    boostTitle: 'GPU hardware boost',
    boostIntro:
      'Raises the NVIDIA GPU’s power limit to its maximum and sets clock offsets. Your own values are saved first and put back with “Off” (also after a crash).',
    levels: { off: 'Off', safe: 'Safe', turbo: 'Turbo' } as Record<GpuBoostProfile, string>,
    levelHints: {
      off: () => 'The GPU’s own values',
      safe: (core: number, mem: number) => `Max. power limit, +${core} MHz GPU / +${mem} MHz VRAM`,
      turbo: (core: number, mem: number, same: boolean) =>
        `Max. power limit, +${core} MHz GPU / +${mem} MHz VRAM${same ? ' (the same as Safe on this GPU)' : ''}; Safe only above 85 °C`,
    } as Record<GpuBoostProfile, (core: number, mem: number, same: boolean) => string>,
    active: 'active',
    applying: 'Applying …',
    failed: 'GPU boost failed: ',
    needsNvidia: 'Only available with an NVIDIA GPU and its driver.',
    needsAdmin: 'Safe and Turbo need administrator rights – start the program as administrator.',
    levelGroup: 'GPU boost level',
  },
};

const LEVELS: GpuBoostProfile[] = ['off', 'safe', 'turbo'];

export interface HardwareDeps {
  invoke?: Invoke;
  doc?: Document;
}

function cpuPanel(cpu: CpuProfile): HTMLElement {
  return panel(
    t.cpuTitle,
    h('div', { class: 'headline' }, cpu.brand),
    facts([
      [t.cpuVendor, cpu.vendor || DASH],
      [t.cpuCores, `${formatNumber(cpu.physical_cores)} / ${formatNumber(cpu.logical_processors)}`],
      [t.cpuTopology, cpu.topology_kind],
      [t.cpuVcache, yesNo(cpu.has_3d_vcache_asymmetry)],
      [t.cpuHybrid, yesNo(cpu.has_hybrid_efficiency_classes)],
      [t.cpuGameList, formatCpuList(cpu.recommended_game_logical_cpus)],
      [t.cpuBgList, formatCpuList(cpu.recommended_bg_logical_cpus)],
    ]),
    cpu.l3_cache_groups.length
      ? h(
          'div',
          { class: 'scroll' },
          h('h3', {}, t.l3Title),
          table(
            [
              { label: t.colGroup, cell: (g) => String(g.group_id), numeric: true },
              { label: t.colL3, cell: (g) => formatBytes(g.l3_cache_bytes), numeric: true },
              { label: t.colVcache, cell: (g) => yesNo(g.is_vcache_domain) },
              { label: t.colCores, cell: (g) => String(g.physical_core_count), numeric: true },
              { label: t.colCpus, cell: (g) => formatCpuList(g.logical_processors) },
            ],
            cpu.l3_cache_groups,
          ),
        )
      : null,
    cpu.cores.length
      ? h(
          'div',
          { class: 'scroll' },
          h('h3', {}, t.coresTitle),
          table(
            [
              { label: t.colCore, cell: (c) => String(c.core_index), numeric: true },
              { label: t.colRole, cell: (c) => c.role },
              { label: t.colEfficiency, cell: (c) => String(c.efficiency_class), numeric: true },
              { label: t.colGroup, cell: (c) => String(c.l3_group_id), numeric: true },
              { label: t.colVcache, cell: (c) => yesNo(c.is_vcache) },
              { label: t.colCpus, cell: (c) => formatCpuList(c.logical_processors) },
              { label: t.colGaming, cell: (c) => (c.recommended_for_gaming ? badge(t.colGaming, 'on') : DASH) },
            ],
            cpu.cores,
          ),
        )
      : null,
  );
}

function memoryPanel(m: MemoryStatus): HTMLElement {
  return panel(
    t.memoryTitle,
    facts([
      [t.memTotal, formatBytes(m.total_ram_bytes)],
      [t.memUsed, formatBytes(m.used_ram_bytes)],
      [t.memAvailable, formatBytes(m.available_ram_bytes)],
      [t.memLoad, formatPercent(m.memory_load_percent, 0)],
      [t.memCommit, `${formatBytes(m.available_pagefile_bytes)} / ${formatBytes(m.total_pagefile_bytes)}`],
    ]),
  );
}

function aiPanel(ai: AiOffloadProfile): HTMLElement {
  return panel(
    t.aiTitle,
    facts([
      [t.aiProvider, ai.recommended_provider],
      [t.aiNpu, ai.npu_devices.length ? ai.npu_devices.join(', ') : t.none],
      [t.aiIgpu, ai.idle_igpu_name ?? t.none],
      [t.aiTensor, ai.tensor_gpu_name ?? t.none],
      [t.aiDirectMl, yesNo(ai.directml_available)],
    ]),
    h('p', { class: 'note' }, twin(ai, 'offload_strategy_summary')),
  );
}

function gpusPanel(p: HardwareProfile): HTMLElement {
  if (!p.gpus.length) return panel(t.gpusTitle, h('p', { class: 'status' }, t.noGpus));
  return panel(
    t.gpusTitle,
    h('div', { class: 'scroll' }, adapterTable(p.gpus)),
    facts(p.gpus.map((g): [string, string] => [g.name, g.ai_capabilities]), 'facts ai'),
  );
}

const watts = (w: number) => formatNumber(w, 1, 'W');
const mhz = (f: number) => formatNumber(f, 0, 'MHz');

/** The NVIDIA GPU's live state (the engine's status line stands with the boost choice). */
export function gpuStatusContent(s: GpuBoostStatus): HTMLElement {
  const head = h(
    'p',
    {},
    h('strong', {}, s.gpu_name),
    ' ',
    s.thermal_guard_tripped ? badge(t.nvThermalGuard, 'warn') : null,
  );
  const rows: [string, string | Node | null][] = s.nvml_available
    ? [
        [t.nvTemp, formatNumber(s.temp_c, 0, '°C')],
        [t.nvPower, formatNumber(s.power_draw_w, 1, 'W')],
        [
          t.nvPowerLimit,
          `${watts(s.power_limit_w)} (${watts(s.power_default_w)}, ${formatNumber(s.power_min_w, 1)}–${watts(s.power_max_w)})`,
        ],
        [t.nvUtil, `${formatPercent(s.gpu_util_pct, 0)} / ${formatPercent(s.mem_ctrl_util_pct, 0)}`],
        [t.nvPstate, s.pstate_label],
        [t.nvCoreClock, `${formatNumber(s.core_clock_mhz)} / ${mhz(s.core_max_clock_mhz)}`],
        [t.nvMemClock, `${formatNumber(s.mem_clock_mhz)} / ${mhz(s.mem_max_clock_mhz)}`],
        [
          t.nvOffsets,
          `${mhz(s.core_offset_mhz)} (max. ${formatNumber(s.max_core_offset_mhz)}) / ${mhz(s.mem_offset_mhz)} (max. ${formatNumber(s.max_mem_offset_mhz)})`,
        ],
        [t.nvBar1, formatMebibytes(s.bar1_total_mb)],
        [t.nvRebar, yesNo(s.rebar_enabled)],
        [t.nvProfile, t.nvProfiles[s.active_profile] ?? s.active_profile],
        [t.nvClocksLocked, yesNo(s.clocks_locked)],
        [t.nvCanTune, yesNo(s.can_tune_clocks)],
        [t.nvElevated, yesNo(s.is_elevated_admin)],
        [t.nvLastError, lastBoostError(s)],
      ]
    : [
        [t.nvElevated, yesNo(s.is_elevated_admin)],
        [t.nvLastError, lastBoostError(s)],
      ];
  return h(
    'div',
    {},
    head,
    s.nvml_available ? null : statusLine(t.nvUnavailable),
    facts(rows),
  );
}

/** The boost's last error in the user's language; null when there is none. */
function lastBoostError(s: GpuBoostStatus): string | null {
  return s.last_error ? twin({ last_error: s.last_error, last_error_en: s.last_error_en }, 'last_error') : null;
}

/**
 * The boost level choice with the engine's status line; choose is called with the
 * level the player picked, busy while one is being applied.
 */
export function gpuBoostContent(s: GpuBoostStatus, busy: boolean, choose: (level: GpuBoostProfile) => void): HTMLElement {
  const x = pick(texts);
  // What each level sets on this GPU, as the program computes it from the GPU's range.
  const offsets = { off: [0, 0], safe: s.safe_offsets_mhz ?? [0, 0], turbo: s.turbo_offsets_mhz ?? [0, 0] } as Record<GpuBoostProfile, number[]>;
  const same = offsets.safe[0] === offsets.turbo[0] && offsets.safe[1] === offsets.turbo[1];
  const hint = (level: GpuBoostProfile) => x.levelHints[level](offsets[level][0], offsets[level][1], same);
  const buttons = LEVELS.map((level) => {
    const current = s.active_profile === level;
    const allowed = s.nvml_available && (level === 'off' || s.is_elevated_admin);
    const b = h(
      'button',
      {
        type: 'button',
        class: current ? 'boost-level primary' : 'boost-level',
        'aria-pressed': String(current),
        title: hint(level),
      },
      h('strong', {}, current ? `${x.levels[level]} · ${x.active}` : x.levels[level]),
      h('small', {}, hint(level)),
    ) as HTMLButtonElement;
    b.disabled = busy || !allowed;
    b.addEventListener('click', () => choose(level));
    return b;
  });
  const note = !s.nvml_available ? x.needsNvidia : !s.is_elevated_admin ? x.needsAdmin : null;
  return h(
    'div',
    {},
    h('p', { class: 'note' }, x.boostIntro),
    h('div', { class: 'boost-levels', role: 'group', 'aria-label': x.levelGroup }, ...buttons),
    note ? statusLine(note) : null,
    busy ? statusLine(x.applying) : statusLine(twin(s, 'status_message')),
    !busy && s.last_error ? statusLine(lastBoostError(s) ?? '', true) : null,
  );
}

export function createHardwareScreen(deps: HardwareDeps = {}): Screen {
  const invoke = deps.invoke ?? realInvoke;
  let profileBox: HTMLElement | null = null;
  let gpuBox: HTMLElement | null = null;
  let boostBox: HTMLElement | null = null;
  let status: HTMLElement | null = null;
  let poller: Poller | null = null;
  let lastGpu: GpuBoostStatus | null = null;
  let applying = false;

  function showGpu(s: GpuBoostStatus): void {
    lastGpu = s;
    gpuBox?.replaceChildren(gpuStatusContent(s));
    boostBox?.replaceChildren(gpuBoostContent(s, applying, (level) => void choose(level)));
  }

  async function choose(level: GpuBoostProfile): Promise<void> {
    if (applying) return;
    applying = true;
    if (lastGpu) showGpu(lastGpu);
    try {
      const s = await invoke<GpuBoostStatus>('set_gpu_hardware_profile', { profile: level });
      applying = false;
      showGpu(s);
    } catch (err) {
      applying = false;
      if (lastGpu) showGpu(lastGpu);
      boostBox?.append(statusLine(pick(texts).failed + (err as Error).message, true));
    }
  }

  async function scan(): Promise<void> {
    if (!profileBox || !status) return;
    status.replaceChildren(statusLine(t.hardwareLoading));
    try {
      const p = await invoke<HardwareProfile>('get_hardware_profile');
      if (!profileBox || !status) return;
      status.replaceChildren(statusLine(t.scannedAt(formatDateTime(p.scanned_at_iso), p.os_arch)));
      profileBox.replaceChildren(cpuPanel(p.cpu), gpusPanel(p), memoryPanel(p.memory), aiPanel(p.ai_offload));
    } catch (err) {
      status?.replaceChildren(statusLine(t.hardwareFailed + (err as Error).message, true));
    }
  }

  async function readGpu(): Promise<void> {
    try {
      const s = await invoke<GpuBoostStatus>('get_gpu_hardware_boost_status');
      // A reading taken while a level is applied would show the old state.
      if (!applying) showGpu(s);
    } catch (err) {
      gpuBox?.replaceChildren(statusLine(t.nvFailed + (err as Error).message, true));
    }
  }

  return {
    id: 'hardware',
    get label() {
      return t.hardwareTitle;
    },
    mount(root) {
      const again = h('button', { type: 'button' }, t.rescan);
      again.addEventListener('click', () => void scan());
      status = h('div', {});
      profileBox = h('div', { class: 'panels' });
      gpuBox = h('div', {});
      boostBox = h('div', {});
      root.replaceChildren(
        h('div', { class: 'screen-head' }, h('h1', {}, t.hardwareTitle), status, again),
        panel(pick(texts).boostTitle, boostBox),
        panel(t.nvTitle, gpuBox),
        profileBox,
      );
      void scan();
      poller = new Poller({ intervalMs: GPU_STATUS_INTERVAL_MS, tick: readGpu, doc: deps.doc });
      poller.start();
    },
    unmount() {
      poller?.stop();
      poller = null;
      profileBox = gpuBox = boostBox = status = null;
      lastGpu = null;
    },
    refresh() {
      void scan();
      poller?.poke();
    },
  };
}
