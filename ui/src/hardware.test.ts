import { describe, expect, it, vi } from 'vitest';
import { createHardwareScreen, gpuBoostContent, gpuStatusContent } from './hardware';
import { InvokeError } from './ipc';
import type { GpuBoostStatus, HardwareProfile } from './types';

const profile: HardwareProfile = {
  cpu: {
    brand: 'AMD Ryzen 7 7800X3D 8-Core Processor',
    vendor: 'AMD',
    physical_cores: 8,
    logical_processors: 16,
    topology_kind: 'Single-CCD 3D V-Cache',
    has_3d_vcache_asymmetry: false,
    has_hybrid_efficiency_classes: false,
    l3_cache_groups: [
      { group_id: 0, l3_cache_bytes: 100663296, l3_cache_mb: 96, is_vcache_domain: true, logical_processors: [0, 1, 2, 3], physical_core_count: 2 },
    ],
    cores: [
      { core_index: 0, efficiency_class: 0, role: '3D V-Cache Core', l3_group_id: 0, is_vcache: true, logical_processors: [0, 1], recommended_for_gaming: true },
      { core_index: 1, efficiency_class: 0, role: 'Core (BG-Reserve)', l3_group_id: 0, is_vcache: true, logical_processors: [2, 3], recommended_for_gaming: false },
    ],
    recommended_game_logical_cpus: [0, 1],
    recommended_bg_logical_cpus: [2, 3],
  },
  gpus: [],
  memory: {
    total_ram_bytes: 34359738368,
    available_ram_bytes: 20401094656,
    used_ram_bytes: 13958643712,
    memory_load_percent: 41,
    total_pagefile_bytes: 39728447488,
    available_pagefile_bytes: 22548578304,
  },
  ai_offload: {
    npu_detected: false,
    npu_devices: [],
    idle_igpu_detected: false,
    idle_igpu_name: null,
    tensor_gpu_detected: false,
    tensor_gpu_name: null,
    directml_available: false,
    recommended_provider: 'CPU SIMD Fallback (AVX2/AVX-512)',
    offload_strategy_summary: 'Keine dedizierte NPU/Tensor-GPU erkannt.',
  },
  os_arch: 'Windows (x86_64)',
  scanned_at_iso: '2026-12-21T16:02:48.580794053+00:00',
};

const noNvml: GpuBoostStatus = {
  nvml_available: false,
  can_tune_clocks: false,
  is_elevated_admin: false,
  gpu_name: 'Nicht-NVIDIA GPU',
  active_profile: 'off',
  power_draw_w: 0,
  power_limit_w: 0,
  power_default_w: 0,
  power_min_w: 0,
  power_max_w: 0,
  temp_c: 0,
  gpu_util_pct: 0,
  mem_ctrl_util_pct: 0,
  pstate_label: 'N/A',
  core_clock_mhz: 0,
  core_max_clock_mhz: 0,
  mem_clock_mhz: 0,
  mem_max_clock_mhz: 0,
  core_offset_mhz: 0,
  mem_offset_mhz: 0,
  max_core_offset_mhz: 0,
  max_mem_offset_mhz: 0,
  bar1_total_mb: 0,
  rebar_enabled: false,
  clocks_locked: false,
  thermal_guard_tripped: false,
  status_message: 'Kein NVIDIA-Treiber.',
  last_error: null,
};

const settle = () => new Promise((r) => setTimeout(r, 0));

describe('hardware screen', () => {
  it('shows the topology, the CPU lists and the optional parts that are absent', async () => {
    const invoke = vi.fn(async (c: string) => (c === 'get_hardware_profile' ? profile : noNvml));
    const screen = createHardwareScreen({ invoke: invoke as never });
    const root = document.createElement('div');
    screen.mount(root);
    await settle();
    const body = root.textContent!;
    expect(body).toContain('AMD Ryzen 7 7800X3D 8-Core Processor');
    expect(body).toMatch(/CPUs für Spiele\s*0–1/);
    expect(body).toMatch(/CPUs für Hintergrund\s*2–3/);
    expect(body).toContain('Keine Grafikkarte gefunden.');
    expect(body).toMatch(/Freie iGPU\s*keine/);
    expect(body).toContain('Kein NVIDIA-Treiber (NVML) gefunden.');
    expect(body).not.toContain('Temperatur');
    screen.unmount!();
  });

  it('shows the live NVIDIA figures and the thermal guard', () => {
    const el = gpuStatusContent({
      ...noNvml,
      nvml_available: true,
      gpu_name: 'NVIDIA GeForce RTX 4070',
      temp_c: 86,
      thermal_guard_tripped: true,
      power_draw_w: 123.456,
      power_limit_w: 449,
      last_error: 'Takt-Offset abgelehnt',
    });
    expect(el.textContent).toContain('Temperaturschutz ausgelöst');
    expect(el.textContent).toContain('123,5 W');
    expect(el.textContent).toContain('449 W');
    expect(el.textContent).toMatch(/Letzter Fehler\s*Takt-Offset abgelehnt/);
  });

  it('writes every figure in one form: thousands separators and binary units for memory', async () => {
    const el = gpuStatusContent({
      ...noNvml,
      nvml_available: true,
      core_clock_mhz: 2715,
      core_max_clock_mhz: 3105,
      mem_clock_mhz: 10501,
      mem_max_clock_mhz: 10501,
      max_core_offset_mhz: 1000,
      power_limit_w: 200.5,
      power_default_w: 200,
      power_min_w: 100,
      power_max_w: 220,
      bar1_total_mb: 16384,
    });
    const text = el.textContent!;
    expect(text).toMatch(/GPU-Takt \(aktuell \/ max\.\)\s*2\.715 \/ 3\.105 MHz/);
    expect(text).toMatch(/Speichertakt \(aktuell \/ max\.\)\s*10\.501 \/ 10\.501 MHz/);
    expect(text).toContain('0 MHz (max. 1.000)');
    expect(text).toContain('200,5 W (200 W, 100–220 W)');
    expect(text).toMatch(/BAR1-Speicher\s*16 GiB/);
    const invoke = vi.fn(async (c: string) => (c === 'get_hardware_profile' ? profile : noNvml));
    const screen = createHardwareScreen({ invoke: invoke as never });
    const root = document.createElement('div');
    screen.mount(root);
    await settle();
    // The L3 size in the same units as every other amount of memory (96 MiB = 100663296 bytes).
    expect([...root.querySelectorAll('td')].some((td) => td.textContent === '96 MiB')).toBe(true);
    screen.unmount!();
  });

  it('says why the hardware cannot be read', async () => {
    const invoke = vi.fn(async () => {
      throw new InvokeError('Command get_hardware_profile not found', 500);
    });
    const screen = createHardwareScreen({ invoke: invoke as never });
    const root = document.createElement('div');
    screen.mount(root);
    await settle();
    expect(root.querySelector('[role="alert"]')!.textContent).toBe(
      'Die Hardware kann nicht erfasst werden: Command get_hardware_profile not found',
    );
    screen.unmount!();
  });
});

describe('GPU boost choice', () => {
  const nvidia: GpuBoostStatus = {
    ...noNvml,
    nvml_available: true,
    is_elevated_admin: true,
    gpu_name: 'NVIDIA GeForce RTX 4070',
    status_message: 'NVIDIA NVML bereit.',
  };

  it('applies the chosen level and shows the engine’s status line and error', async () => {
    const applied: GpuBoostStatus = {
      ...nvidia,
      active_profile: 'safe',
      status_message: 'SAFE BOOST AKTIV: Power 250 W · GPU +90 MHz · VRAM +500 MHz (Watchdog-Rollback aktiv)',
      last_error: 'VRAM-Takt-Offset von Treiber/VBIOS blockiert',
    };
    const invoke = vi.fn(async (c: string, _args?: unknown) =>
      c === 'get_hardware_profile' ? profile : c === 'set_gpu_hardware_profile' ? applied : nvidia,
    );
    const screen = createHardwareScreen({ invoke: invoke as never });
    const root = document.createElement('div');
    screen.mount(root);
    await settle();
    const buttons = [...root.querySelectorAll<HTMLButtonElement>('.boost-levels button')];
    expect(buttons.map((b) => b.disabled)).toEqual([false, false, false]);
    expect(buttons[0].getAttribute('aria-pressed')).toBe('true');
    buttons[1].click();
    expect(root.textContent).toContain('Wird angewendet …');
    await settle();
    expect(invoke).toHaveBeenCalledWith('set_gpu_hardware_profile', { profile: 'safe' });
    const pressed = root.querySelector('.boost-levels [aria-pressed="true"]')!;
    expect(pressed.textContent).toContain('Sicher');
    expect(root.textContent).toContain('(Watchdog-Rollback aktiv)');
    expect(root.querySelector('[role="alert"]')!.textContent).toBe('VRAM-Takt-Offset von Treiber/VBIOS blockiert');
    screen.unmount!();
  });

  it('names what each level sets on this GPU and says when Turbo gives no more than Safe', () => {
    const x = (safe: [number, number], turbo: [number, number]) =>
      [...gpuBoostContent({ ...nvidia, safe_offsets_mhz: safe, turbo_offsets_mhz: turbo }, false, () => undefined).querySelectorAll('.boost-levels small')].map((e) => e.textContent);
    expect(x([90, 500], [150, 500])).toEqual([
      'Eigene Werte der GPU',
      'Max. Power-Limit, +90 MHz GPU / +500 MHz VRAM',
      'Max. Power-Limit, +150 MHz GPU / +500 MHz VRAM; über 85 °C nur Sicher',
    ]);
    expect(x([90, 500], [90, 500])[2]).toBe('Max. Power-Limit, +90 MHz GPU / +500 MHz VRAM (auf dieser GPU wie Sicher); über 85 °C nur Sicher');
  });

  it('offers only what the machine allows and says why', () => {
    const choose = vi.fn();
    const none = gpuBoostContent(noNvml, false, choose);
    expect([...none.querySelectorAll('button')].every((b) => b.disabled)).toBe(true);
    expect(none.textContent).toContain('Nur mit einer NVIDIA-GPU');
    const user = gpuBoostContent({ ...nvidia, is_elevated_admin: false }, false, choose);
    expect([...user.querySelectorAll('button')].map((b) => b.disabled)).toEqual([false, true, true]);
    expect(user.textContent).toContain('Administratorrechte');
  });

  it('shows a failed command as a failure', async () => {
    const invoke = vi.fn(async (c: string) => {
      if (c === 'set_gpu_hardware_profile') throw new InvokeError('Bridge weg', 500);
      return c === 'get_hardware_profile' ? profile : nvidia;
    });
    const screen = createHardwareScreen({ invoke: invoke as never });
    const root = document.createElement('div');
    screen.mount(root);
    await settle();
    root.querySelectorAll<HTMLButtonElement>('.boost-levels button')[2].click();
    await settle();
    expect(root.querySelector('[role="alert"]')!.textContent).toBe('GPU-Boost fehlgeschlagen: Bridge weg');
    screen.unmount!();
  });
});
