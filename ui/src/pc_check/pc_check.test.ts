import { describe, expect, it, vi } from 'vitest';
import { InvokeError } from '../ipc';
import { byWeight, createPcCheckScreen, type HealthIssue, type PcHealthReport } from './pc_check';

const issue = (id: string, severity: HealthIssue['severity'], fix: string | null = null): HealthIssue => ({
  id,
  severity,
  title_de: `Titel ${id}`,
  title_en: `Title ${id}`,
  detail_de: `Text ${id}`,
  detail_en: `Text en ${id}`,
  fps_impact: '+84 Hz',
  fix_action_id: fix,
});

const report: PcHealthReport = {
  score_pct: 64,
  grade: 'C',
  resolution_label: '2560×1440',
  current_hz: 60,
  max_supported_hz: 144,
  hags_enabled: false,
  shader_cache_mb: 12.5,
  vbs_disabled: true,
  rebar_enabled: false,
  xmp_ok: true,
  gpu_driver_tuned: true,
  primary_gpu_vendor: 'NVIDIA',
  issues: [issue('hags', 'warning', 'fix_hags'), issue('rebar', 'info'), issue('monitor_hz', 'critical', 'fix_monitor_hz'), issue('usb_irq', 'warning', 'fix_usb_irq')],
  display_reported_hz: 60,
  saved_refresh_hz: null,
  checks_total: 14,
  checks_measured: 13,
  not_checked: [{ id: 'ram_channels', title_de: 'RAM-Kanäle', title_en: 'Memory channels', reason_de: 'Die Liste war nicht lesbar.', reason_en: 'x' }],
  incomplete: false,
};

const settle = () => new Promise((r) => setTimeout(r, 0));

function mounted(invoke: (c: string, a?: unknown) => Promise<unknown>) {
  const screen = createPcCheckScreen({ invoke: invoke as never });
  const root = document.createElement('div');
  screen.mount(root);
  return { screen, root };
}

describe('pc check screen', () => {
  it('sorts the findings by weight', () => {
    expect(byWeight(report.issues).map((i) => i.id)).toEqual(['monitor_hz', 'hags', 'rebar', 'usb_irq']);
  });

  it('shows the gauge, the findings with their buttons and what was not checked', async () => {
    const { root } = mounted(vi.fn(async () => report));
    await settle();
    expect(root.querySelector('.pc-gauge')!.getAttribute('aria-label')).toBe('Wertung 64 von 100, Note C');
    expect([...root.querySelectorAll('li[data-issue]')].map((li) => li.getAttribute('data-issue'))).toEqual(['monitor_hz', 'hags', 'rebar', 'usb_irq']);
    expect(root.querySelector('[data-fix="fix_monitor_hz"]')!.textContent).toBe('Höchste Rate einstellen');
    expect(root.querySelector('[data-fix="fix_usb_irq"]')!.textContent).toBe('USB- und Interrupt-Einstellungen setzen');
    // No button where the program has no command for it.
    expect(root.querySelector('[data-issue="rebar"] button')).toBeNull();
    expect(root.querySelector('[data-unchecked="ram_channels"]')!.textContent).toContain('nicht geprüft');
    expect(root.textContent).toContain('13 von 14 Prüfungen gemessen');
  });

  it('an incomplete report shows no grade claim and says why', async () => {
    const { root } = mounted(vi.fn(async () => ({ ...report, grade: '?', incomplete: true, checks_measured: 2 })));
    await settle();
    expect(root.querySelector('.pc-gauge.unknown')).not.toBeNull();
    expect(root.textContent).toContain('Zu viele Prüfungen waren nicht messbar');
  });

  it('runs a fix and checks again; a failed fix is shown as a failure', async () => {
    let fail = false;
    const invoke = vi.fn(async (c: string) => {
      if (c === 'fix_max_monitor_refresh_rate') {
        if (fail) throw new InvokeError('Windows CDS_TEST lehnte 2560×1440 @ 144 Hz ab (Code -2). Sicherheitshalber unverändert.', 500);
        return [144, 144];
      }
      return report;
    });
    const { root } = mounted(invoke);
    await settle();
    (root.querySelector('[data-fix="fix_monitor_hz"]') as HTMLButtonElement).click();
    await settle();
    await settle();
    expect(invoke).toHaveBeenCalledWith('fix_max_monitor_refresh_rate');
    expect(invoke.mock.calls.filter(([c]) => c === 'get_pc_health_report').length).toBe(2);
    fail = true;
    (root.querySelector('[data-fix="fix_monitor_hz"]') as HTMLButtonElement).click();
    await settle();
    expect(root.querySelector('[role="alert"]')!.textContent).toContain('Code -2');
  });

  it('clears the shader caches and probes the AI hardware', async () => {
    const invoke = vi.fn(async (c: string) => {
      if (c === 'clear_gpu_shader_caches')
        return { files_removed: 3, bytes_freed: 1572864, mb_freed: 1.5, cleaned_folders: ['NVIDIA DXCache'], summary: 'DirectX & GPU Shader-Cache bereinigt: 3 Dateien (1.5 MB) entfernt (NVIDIA DXCache).' };
      if (c === 'run_ai_hardware_probe')
        return {
          directml_dll_loaded: false,
          directml_device_created: false,
          d3d12_hardware_device_ok: false,
          active_adapter_name: 'Kein D3D12-Adapter',
          native_fp16_shader_ops: false,
          highest_shader_model: 'N/A',
          execution_tier: 'Tier 4 · Multi-Core CPU AVX2 Fallback',
          npu_devices: [],
          idle_igpu_name: null,
          ssim_throughput_mpix_per_sec: 104,
          compute_latency_ms: 20,
          status_summary: 'Multi-Core-SIMD-Fallback aktiv (104 MPix/s)',
        };
      return report;
    });
    const { root } = mounted(invoke);
    await settle();
    (root.querySelector('[data-action="clear-caches"]') as HTMLButtonElement).click();
    await settle();
    expect(root.textContent).toContain('3 Dateien (1.5 MB)');
    (root.querySelector('[data-action="ai-probe"]') as HTMLButtonElement).click();
    await settle();
    expect(root.textContent).toContain('Tier 4 · Multi-Core CPU AVX2 Fallback');
    expect(root.textContent).toContain('nicht vorhanden');
  });

  it('a kept refresh mode can be put back', async () => {
    const invoke = vi.fn(async (c: string) => (c === 'restore_monitor_refresh_rate' ? [60, 144] : { ...report, saved_refresh_hz: 60 }));
    const { root } = mounted(invoke);
    await settle();
    (root.querySelector('[data-action="restore-rate"]') as HTMLButtonElement).click();
    await settle();
    expect(invoke).toHaveBeenCalledWith('restore_monitor_refresh_rate');
  });
});
