// The graphics drivers: the NVIDIA driver's global settings for games, and the AMD
// and Intel display-driver values, each with what stands now, apply and restore.
import { h } from '../dom';
import { pick, twin } from '../i18n';
import { invoke as realInvoke } from '../ipc';
import type { Screen } from '../screens';
import { badge, facts, panel, statusLine } from '../widgets';

type Invoke = typeof realInvoke;

export interface NvidiaDriverAudit {
  nvapi_available: boolean;
  low_latency_ultra: boolean;
  max_prerendered_one: boolean;
  prefer_max_performance: boolean;
  cuda_p2_disabled: boolean;
  shader_cache_unlimited: boolean;
  texture_high_perf: boolean;
  all_optimized: boolean;
  summary: string;
  summary_en?: string;
}

export interface AmdIntelDriverAudit {
  primary_vendor: string;
  detected_gpu_name: string;
  amd_detected: boolean;
  intel_detected: boolean;
  amd_ulps_disabled: boolean;
  amd_stutter_mode_off: boolean;
  amd_large_pages_enabled: boolean;
  amd_shader_cache_forced: boolean;
  intel_async_flips_enabled: boolean;
  intel_overlay_overhead_off: boolean;
  all_optimized: boolean;
  status_note: string;
}

const texts = {
  de: {
    title: 'Grafiktreiber',
    loading: 'Treibereinstellungen werden gelesen …',
    nvidia: 'NVIDIA-Treiber (globales Profil)',
    amdIntel: 'AMD- und Intel-Treiber',
    set: 'eingestellt',
    allSet: 'alles für Spiele eingestellt',
    notSet: 'nicht eingestellt',
    lowLatency: 'Niedrige Latenz „Ein“',
    prerender: 'Max. vorgerenderte Bilder: 1',
    pstate: 'Energieverwaltung: maximale Leistung',
    cudaP2: 'CUDA-P2-Zustand aus (voller Speichertakt)',
    shaderCache: 'Shader-Cache unbegrenzt',
    texture: 'Texturfilterung: hohe Leistung',
    apply: 'Für Spiele einstellen',
    restore: 'Zurücksetzen',
    working: 'Wird ausgeführt …',
    done: 'Fertig.',
    failed: 'Fehlgeschlagen: ',
    vendor: 'Erkannt',
    gpu: 'Grafikkarte',
    ulps: 'ULPS-Stromsparen aus',
    stutter: 'StutterMode aus',
    largePages: '2-MB-Large-Pages an',
    amdCache: 'Shader-Cache erzwungen',
    asyncFlips: 'Async Flips an',
    overlay: 'Overlay-Qualitätsfilter aus',
    amdIntelHint: 'Die AMD- und Intel-Werte zeigt die Prüfung nach dem Einstellen.',
    noNvidia: 'Kein NVIDIA-Treiber aktiv.',
    restartHint: 'Änderungen an Treiberwerten wirken nach einem Neustart des Spiels, AMD/Intel teils erst nach einem Neustart von Windows.',
  },
  en: {
    title: 'Graphics drivers',
    loading: 'Reading the driver settings …',
    nvidia: 'NVIDIA driver (global profile)',
    amdIntel: 'AMD and Intel drivers',
    set: 'set',
    allSet: 'all tuned for games',
    notSet: 'not set',
    lowLatency: 'Low latency "On"',
    prerender: 'Max. pre-rendered frames: 1',
    pstate: 'Power management: maximum performance',
    cudaP2: 'CUDA P2 state off (full memory clock)',
    shaderCache: 'Shader cache unlimited',
    texture: 'Texture filtering: high performance',
    apply: 'Tune for games',
    restore: 'Restore',
    working: 'Working …',
    done: 'Done.',
    failed: 'Failed: ',
    vendor: 'Detected',
    gpu: 'Graphics card',
    ulps: 'ULPS power saving off',
    stutter: 'StutterMode off',
    largePages: '2 MB large pages on',
    amdCache: 'Shader cache forced',
    asyncFlips: 'Async flips on',
    overlay: 'Overlay quality filter off',
    amdIntelHint: 'The check after tuning shows the AMD and Intel values.',
    noNvidia: 'No NVIDIA driver active.',
    restartHint: 'Driver changes take effect when the game restarts, some AMD/Intel values only after restarting Windows.',
  },
};

export interface GpuDriversDeps {
  invoke?: Invoke;
}

export function createGpuDriversScreen(deps: GpuDriversDeps = {}): Screen {
  const invoke = deps.invoke ?? realInvoke;
  let root: HTMLElement | null = null;
  let nvidia: NvidiaDriverAudit | null = null;
  let amdIntel: AmdIntelDriverAudit | null = null;
  let nvidiaLine: HTMLParagraphElement | null = null;
  let amdLine: HTMLParagraphElement | null = null;
  let busy = false;

  const mark = (on: boolean) => {
    const tx = pick(texts);
    return badge(on ? tx.set : tx.notSet, on ? 'on' : 'warn');
  };

  function nvidiaPanel(): HTMLElement {
    const tx = pick(texts);
    const a = nvidia;
    const rows: [string, Node | string | null][] = a?.nvapi_available
      ? [
          [tx.lowLatency, mark(a.low_latency_ultra)],
          [tx.prerender, mark(a.max_prerendered_one)],
          [tx.pstate, mark(a.prefer_max_performance)],
          [tx.cudaP2, mark(a.cuda_p2_disabled)],
          [tx.shaderCache, mark(a.shader_cache_unlimited)],
          [tx.texture, mark(a.texture_high_perf)],
        ]
      : [];
    const buttons = a?.nvapi_available
      ? h(
          'div',
          { class: 'actions' },
          h('button', { type: 'button', 'data-action': 'nvidia-apply', onclick: () => applyNvidia() }, tx.apply),
          h('button', { type: 'button', 'data-action': 'nvidia-restore', onclick: () => restoreNvidia() }, tx.restore),
        )
      : null;
    nvidiaLine = nvidiaLine ?? statusLine(a ? twin(a, 'summary') : tx.loading);
    return panel(tx.nvidia, a?.all_optimized ? badge(tx.allSet, 'on') : null, nvidiaLine, facts(rows), buttons);
  }

  function amdIntelPanel(): HTMLElement {
    const tx = pick(texts);
    const a = amdIntel;
    const rows: [string, Node | string | null][] = [];
    if (a) {
      rows.push([tx.vendor, a.primary_vendor], [tx.gpu, a.detected_gpu_name]);
      if (a.amd_detected)
        rows.push(
          [tx.ulps, mark(a.amd_ulps_disabled)],
          [tx.stutter, mark(a.amd_stutter_mode_off)],
          [tx.largePages, mark(a.amd_large_pages_enabled)],
          [tx.amdCache, mark(a.amd_shader_cache_forced)],
        );
      if (a.intel_detected)
        rows.push([tx.asyncFlips, mark(a.intel_async_flips_enabled)], [tx.overlay, mark(a.intel_overlay_overhead_off)]);
    }
    amdLine = amdLine ?? statusLine(a ? a.status_note : tx.amdIntelHint);
    const apply = h('button', { type: 'button', 'data-action': 'amd-intel-apply', onclick: () => runAmdIntel() }, tx.apply);
    return panel(tx.amdIntel, a?.all_optimized ? badge(tx.allSet, 'on') : null, amdLine, facts(rows), h('div', { class: 'actions' }, apply));
  }

  function render(): void {
    if (!root) return;
    const tx = pick(texts);
    nvidiaLine = null;
    amdLine = null;
    root.replaceChildren(h('h1', {}, tx.title), nvidiaPanel(), amdIntelPanel(), h('p', { class: 'hint' }, tx.restartHint));
  }

  function say(line: HTMLParagraphElement | null, text: string, error: boolean): void {
    line?.replaceWith(statusLine(text, error));
  }

  // Runs one command of a panel; its reply is that panel's new audit, a failure is
  // shown in the panel's status line.
  async function run<T>(panelIndex: number, call: () => Promise<T>, take: (audit: T) => void): Promise<void> {
    if (busy) return;
    busy = true;
    const tx = pick(texts);
    say(panelIndex === 0 ? nvidiaLine : amdLine, tx.working, false);
    try {
      take(await call());
      render();
    } catch (err) {
      render();
      const line = root?.querySelectorAll('p.status')[panelIndex] as HTMLParagraphElement | undefined;
      say(line ?? null, tx.failed + (err as Error).message, true);
    } finally {
      busy = false;
    }
  }
  const takeNvidia = (a: NvidiaDriverAudit) => (nvidia = a);
  const applyNvidia = () => run(0, () => invoke<NvidiaDriverAudit>('apply_nvidia_esports_driver'), takeNvidia);
  const restoreNvidia = () => run(0, () => invoke<NvidiaDriverAudit>('restore_nvidia_driver_defaults'), takeNvidia);
  const runAmdIntel = () =>
    run(1, () => invoke<AmdIntelDriverAudit>('apply_amd_intel_driver_boost'), (a) => (amdIntel = a));

  async function load(): Promise<void> {
    try {
      nvidia = await invoke<NvidiaDriverAudit>('get_nvidia_driver_audit');
    } catch (err) {
      nvidia = null;
      render();
      say(nvidiaLine, pick(texts).failed + (err as Error).message, true);
      return;
    }
    render();
  }

  return {
    id: 'drivers',
    get label() {
      return pick(texts).title;
    },
    mount(el: HTMLElement) {
      root = el;
      render();
      void load();
    },
    unmount() {
      root = null;
    },
    refresh() {
      void load();
    },
  };
}
