import { describe, expect, it, vi } from 'vitest';
import { InvokeError } from '../ipc';
import { createGpuDriversScreen, type AmdIntelDriverAudit, type NvidiaDriverAudit } from './index';

const audit: NvidiaDriverAudit = {
  nvapi_available: true,
  low_latency_ultra: true,
  max_prerendered_one: false,
  prefer_max_performance: true,
  cuda_p2_disabled: false,
  shader_cache_unlimited: true,
  texture_high_perf: false,
  all_optimized: false,
  summary: 'NVIDIA-Treiber nutzt die Standardeinstellungen.',
};
const amd: AmdIntelDriverAudit = {
  primary_vendor: 'AMD',
  detected_gpu_name: 'AMD Radeon RX 7900',
  amd_detected: true,
  intel_detected: false,
  amd_ulps_disabled: true,
  amd_stutter_mode_off: true,
  amd_large_pages_enabled: true,
  amd_shader_cache_forced: false,
  intel_async_flips_enabled: false,
  intel_overlay_overhead_off: false,
  all_optimized: true,
  status_note: 'AMD-Treiber ist für Spiele eingestellt (AMD Radeon RX 7900): Stromsparmodi aus, Shader-Cache an.',
};

const settle = () => new Promise((r) => setTimeout(r, 0));

function mounted(invoke: (c: string) => Promise<unknown>) {
  const screen = createGpuDriversScreen({ invoke: invoke as never });
  const root = document.createElement('div');
  screen.mount(root);
  return root;
}

describe('graphics driver screen', () => {
  it('shows each NVIDIA setting as set or not set, and the summary', async () => {
    const invoke = vi.fn(async () => audit);
    const root = mounted(invoke);
    await settle();
    expect(invoke).toHaveBeenCalledWith('get_nvidia_driver_audit');
    const values = [...root.querySelectorAll('dd')].map((d) => d.textContent);
    expect(values).toEqual(['eingestellt', 'nicht eingestellt', 'eingestellt', 'nicht eingestellt', 'eingestellt', 'nicht eingestellt']);
    expect(root.textContent).toContain('NVIDIA-Treiber nutzt die Standardeinstellungen.');
  });

  it('without NVIDIA offers no NVIDIA buttons', async () => {
    const root = mounted(async () => ({ ...audit, nvapi_available: false, summary: 'Kein NVIDIA Treiber aktiv (AMD/Intel GPU erkannt).' }));
    await settle();
    expect(root.querySelector('[data-action="nvidia-apply"]')).toBeNull();
    expect(root.textContent).toContain('Kein NVIDIA Treiber aktiv');
  });

  it('tunes AMD/Intel through the one command and shows its findings', async () => {
    const invoke = vi.fn(async (c: string) => (c === 'apply_amd_intel_driver_boost' ? amd : audit));
    const root = mounted(invoke);
    await settle();
    (root.querySelector('[data-action="amd-intel-apply"]') as HTMLButtonElement).click();
    await settle();
    expect(invoke).toHaveBeenCalledWith('apply_amd_intel_driver_boost');
    expect(invoke.mock.calls.map((c) => c[0]).filter((c) => c.includes('amd'))).toEqual(['apply_amd_intel_driver_boost']);
    expect(root.textContent).toContain(amd.status_note);
    expect(root.textContent).toContain('ULPS-Stromsparen aus');
  });

  it('shows a failed apply as a failure', async () => {
    const invoke = vi.fn(async (c: string) => {
      if (c === 'apply_nvidia_esports_driver') throw new InvokeError('NVAPI SetSetting 0x1057EB71 rc=-5', 500);
      return audit;
    });
    const root = mounted(invoke);
    await settle();
    (root.querySelector('[data-action="nvidia-apply"]') as HTMLButtonElement).click();
    await settle();
    const alert = root.querySelector('[role="alert"]');
    expect(alert?.textContent).toBe('Fehlgeschlagen: NVAPI SetSetting 0x1057EB71 rc=-5');
  });
});
