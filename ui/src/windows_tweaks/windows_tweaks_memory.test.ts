import { describe, expect, it, vi } from 'vitest';
import { InvokeError } from '../ipc';
import { mountWindowsTweaksMemory, progressFigures, type PreloadProgress, type RamHardwareAudit } from './windows_tweaks_memory';

const audit: RamHardwareAudit = {
  stick_count: 2,
  manufacturer: 'Kingston',
  total_ram_gb: 32,
  available_ram_gb: 19,
  configured_speed_mts: 4800,
  rated_speed_mts: 6000,
  ddr_generation: 'DDR5',
  xmp_expo_likely_off: true,
  memory_compression_enabled: true,
  recommended_preload_budget_mb: 4096,
  recommendation: 'Dein Kingston DDR5-Speicher läuft mit Standardtakt (4800 MT/s).',
  last_preload: null,
  detected_games: [
    { game_id: 'live_7300', name: 'cs2 (Läuft)', source: 'LIVE', folder_path: 'C:\\Games\\cs2', estimated_size_mb: 19 },
    { game_id: 'steam_elden_ring', name: 'ELDEN RING', source: 'Steam', folder_path: 'D:\\ER', estimated_size_mb: 1280 },
  ],
};

const progress: PreloadProgress = {
  running: true,
  phase: 'read',
  game_name: 'cs2',
  folder_path: 'C:\\Games\\cs2',
  files_found: 9,
  files_selected: 3,
  selected_bytes: 300 * 1048576,
  budget_bytes: 128 * 1048576,
  bytes_read: 64 * 1048576,
  files_read: 1,
};

const settle = () => new Promise((r) => setTimeout(r, 0));

function mounted(invoke: (c: string, a?: Record<string, unknown>) => Promise<unknown>) {
  const root = document.createElement('div');
  document.body.append(root);
  const timers: (() => void)[] = [];
  mountWindowsTweaksMemory(root, {
    invoke: invoke as never,
    setTimer: (f) => timers.push(f),
    clearTimer: () => undefined,
  });
  const button = (text: string) => [...root.querySelectorAll('button')].find((b) => b.textContent === text)!;
  return { root, timers, button };
}

describe('memory part of the windows optimisation screen', () => {
  it('shows the audit with its modules, speed hint and the detected games', async () => {
    const { root } = mounted(vi.fn(async () => audit));
    await settle();
    const text = root.textContent!;
    expect(text).toContain('2 × Kingston');
    expect(text).toContain('DDR5');
    expect(text).toContain('XMP/EXPO vermutlich aus');
    expect(text).toContain('Windows komprimiert Arbeitsspeicher (an)');
    expect(root.querySelector('[data-game="steam_elden_ring"]')!.textContent).toContain('ELDEN RING');
    expect((root.querySelector('input[name="preload-budget"]') as HTMLInputElement).placeholder).toContain('4.096 MB');
  });

  it('takes a detected game, preloads it with progress and shows the result', async () => {
    let finish: (v: unknown) => void = () => undefined;
    const invoke = vi.fn(async (command: string) => {
      if (command === 'get_ram_hardware_audit') return audit;
      if (command === 'get_preload_progress') return progress;
      if (command === 'preload_game_to_ram') return new Promise((r) => (finish = r));
      throw new Error(command);
    });
    const { root, timers, button } = mounted(invoke);
    await settle();
    root.querySelector('[data-game="live_7300"]')!.querySelector('button')!.click();
    expect((root.querySelector('input[name="preload-game"]') as HTMLInputElement).value).toBe('cs2');
    (root.querySelector('input[name="preload-budget"]') as HTMLInputElement).value = '128';
    button('Vorladen').click();
    expect(invoke).toHaveBeenCalledWith('preload_game_to_ram', { gameName: 'cs2', folderPath: 'C:\\Games\\cs2', maxMb: 128 });
    expect(button('Vorladen').disabled).toBe(true);
    timers.shift()!();
    await settle();
    const bar = root.querySelector('[data-ram="preload-run"] progress') as HTMLProgressElement;
    expect(bar.max).toBe(128 * 1048576);
    expect(bar.value).toBe(64 * 1048576);
    expect(root.querySelector('[data-ram="preload-run"]')!.textContent).toContain('64 MiB von 128 MiB gelesen (1 Datei)');
    finish({ game_name: 'cs2', folder_path: 'C:\\Games\\cs2', files_cached: 2, preloaded_mb: 128.3, duration_ms: 400, read_speed_mb_s: 321, summary: 'cs2: 128 MB (2 Dateien) mit 321 MB/s vorgeladen.' });
    await settle();
    expect(root.querySelector('[data-ram="preload-run"]')!.textContent).toBe('cs2: 128 MB (2 Dateien) mit 321 MB/s vorgeladen.');
    expect(root.querySelector('[data-ram="last-preload"]')!.textContent).toContain('321 MB/s');
    expect(button('Vorladen').disabled).toBe(false);
  });

  it('shows failures of the preload and the switch as failures', async () => {
    const invoke = vi.fn(async (command: string) => {
      if (command === 'get_ram_hardware_audit') return audit;
      if (command === 'preload_game_to_ram') throw new InvokeError('Keine passenden Spiel-Dateien in diesem Ordner gefunden.', 500);
      if (command === 'set_windows_memory_compression') throw new InvokeError('Administrator privileges required.', 500);
      return progress;
    });
    const { root, button } = mounted(invoke);
    await settle();
    button('Vorladen').click();
    expect(root.querySelector('[role="alert"]')!.textContent).toBe('Bitte zuerst einen Spiel-Ordner wählen.');
    (root.querySelector('input[name="preload-folder"]') as HTMLInputElement).value = 'C:\\Leer';
    (root.querySelector('input[name="preload-budget"]') as HTMLInputElement).value = '-5';
    button('Vorladen').click();
    expect(root.querySelector('[role="alert"]')!.textContent).toBe('Das Budget muss eine ganze Zahl ab 0 sein.');
    (root.querySelector('input[name="preload-budget"]') as HTMLInputElement).value = '';
    button('Vorladen').click();
    await settle();
    expect(invoke).toHaveBeenCalledWith('preload_game_to_ram', { gameName: '', folderPath: 'C:\\Leer', maxMb: null });
    expect(root.querySelector('[data-ram="preload-run"] [role="alert"]')!.textContent).toBe(
      'Vorladen fehlgeschlagen: Keine passenden Spiel-Dateien in diesem Ordner gefunden.',
    );
    button('Ausschalten').click();
    await settle();
    expect(invoke).toHaveBeenCalledWith('set_windows_memory_compression', { enable: false });
    expect([...root.querySelectorAll('[role="alert"]')].map((e) => e.textContent)).toContain(
      'Umschalten fehlgeschlagen: Administrator privileges required.',
    );
  });

  it('cannot switch compression whose state is unknown, and shows an unreadable audit', async () => {
    const { root } = mounted(vi.fn(async () => ({ ...audit, memory_compression_enabled: null })));
    await settle();
    expect((root.querySelector('[data-ram="compression-switch"]') as HTMLButtonElement).disabled).toBe(true);
    expect(root.textContent).toContain('nur mit Administratorrechten');

    const broken = mounted(vi.fn(async () => Promise.reject(new InvokeError('kaputt', 500))));
    await settle();
    expect(broken.root.querySelector('[role="alert"]')!.textContent).toBe('Das RAM-Audit kann nicht gelesen werden: kaputt');
  });

  it('never shows more to read than the budget', () => {
    expect(progressFigures(progress)).toEqual({ value: 64 * 1048576, max: 128 * 1048576 });
    expect(progressFigures({ ...progress, selected_bytes: 50, budget_bytes: 1000, bytes_read: 80 })).toEqual({ value: 50, max: 50 });
  });
});
