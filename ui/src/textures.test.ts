import { describe, expect, it } from 'vitest';
import { type BackupSessionManifest, createTexturesScreen, type TextureScanReport } from './textures';

const refused: TextureScanReport = {
  folder_path: 'D:\\Games\\Valorant',
  safety: {
    path: 'D:\\Games\\Valorant',
    safe_for_razir_azadura: false,
    blocked_reason: 'Gesperrt: Ordner gehört zu einem Spiel mit Anti-Cheat (MP-Titel: valorant). Nur Singleplayer- und Mod-Ordner sind erlaubt.',
    detected_markers: ['MP-Titel: valorant'],
  },
  total_dds_files: 0,
  optimizable_files: 0,
  uncompressed_count: 0,
  missing_mipmaps_count: 0,
  total_current_vram_bytes: 0,
  total_projected_vram_bytes: 0,
  projected_savings_bytes: 0,
  projected_savings_pct: 0,
  scan_duration_ms: 1,
  entries: [],
};

const flush = () => new Promise((r) => setTimeout(r, 0));

describe('texture screen', () => {
  it('shows a refused folder as a failure and scans every preset', async () => {
    const calls: [string, Record<string, unknown> | undefined][] = [];
    const invoke = (async (command: string, args?: Record<string, unknown>) => {
      calls.push([command, args]);
      if (command === 'pick_texture_folder') return 'D:\\Games\\Valorant';
      if (command === 'scan_texture_folder') return refused;
      if (command === 'list_texture_backups') return [];
      throw new Error('unexpected ' + command);
    }) as never;
    const screen = createTexturesScreen({ invoke });
    const root = document.createElement('div');
    screen.mount(root);
    await flush();
    expect(root.textContent).toContain('Noch keine Backup-Session vorhanden.');
    (Array.from(root.querySelectorAll('button')).find((b) => b.textContent === 'Ordner wählen …') as HTMLButtonElement).click();
    for (let i = 0; i < 5; i++) await flush();
    expect(calls.filter(([c]) => c === 'scan_texture_folder').map(([, a]) => a?.preset)).toEqual([
      'Invisible',
      'Rescue8GB',
      'HandheldPotato',
    ]);
    const alert = root.querySelector('[role="alert"]');
    expect(alert?.textContent).toContain('MP-Titel: valorant');
    expect(root.textContent).not.toContain('Optimierung starten');
  });

  it('reports a failed run as a failure', async () => {
    const ok: TextureScanReport = {
      ...refused,
      safety: { ...refused.safety, safe_for_razir_azadura: true, blocked_reason: null, detected_markers: [] },
      total_dds_files: 1,
      optimizable_files: 1,
      total_current_vram_bytes: 100,
      total_projected_vram_bytes: 10,
      projected_savings_bytes: 90,
      projected_savings_pct: 90,
    };
    const invoke = (async (command: string) => {
      if (command === 'scan_texture_folder') return ok;
      if (command === 'list_texture_backups') return [];
      if (command === 'get_texture_job_progress') return { running: true, is_restore: false, done: 0, total: 1, cancel_requested: false };
      if (command === 'optimize_texture_folder') throw new Error('Backup-Ordner ist umgeleitet und wird nicht verwendet.');
      throw new Error('unexpected ' + command);
    }) as never;
    const screen = createTexturesScreen({ invoke, confirm: () => true, setTimer: () => 0, clearTimer: () => undefined });
    const root = document.createElement('div');
    screen.mount(root);
    (root.querySelector('input') as HTMLInputElement).value = 'D:\\Mods\\Wald';
    (Array.from(root.querySelectorAll('button')).find((b) => b.textContent === 'Analysieren') as HTMLButtonElement).click();
    for (let i = 0; i < 5; i++) await flush();
    (Array.from(root.querySelectorAll('button')).find((b) => b.textContent === 'Optimierung starten') as HTMLButtonElement).click();
    for (let i = 0; i < 5; i++) await flush();
    expect(root.querySelector('[role="alert"]')?.textContent).toBe(
      'Optimierung fehlgeschlagen: Backup-Ordner ist umgeleitet und wird nicht verwendet.',
    );
  });

  it('marks the last run and its session as restored once the restore is done', async () => {
    const ok: TextureScanReport = {
      ...refused,
      folder_path: 'D:\\Mods\\Wald',
      safety: { ...refused.safety, safe_for_razir_azadura: true, blocked_reason: null, detected_markers: [] },
      total_dds_files: 1,
      optimizable_files: 1,
    };
    const session: BackupSessionManifest = {
      session_id: '20261226_101500',
      created_at_iso: '2026-12-26T10:15:00+00:00',
      target_folder: 'D:\\Mods\\Wald',
      preset: 'Rescue8GB',
      files_optimized: 1,
      files_skipped: 0,
      total_vram_before_bytes: 100,
      total_vram_after_bytes: 10,
      vram_saved_bytes: 90,
      vram_saved_pct: 90,
      avg_ssim: 0.99,
      duration_ms: 100,
      restored: false,
      records: [
        { relative_path: 'a.dds', original_dims: '1024×1024', new_dims: '1024×1024', new_format: 'BC7', original_vram_bytes: 100, new_vram_bytes: 10, measured_ssim: 0.99, action_taken: 'BC7' },
      ] as never,
    };
    let restored = false;
    const invoke = (async (command: string) => {
      if (command === 'scan_texture_folder') return ok;
      if (command === 'list_texture_backups') return [{ ...session, restored }];
      if (command === 'get_texture_job_progress') return { running: false, is_restore: false, done: 1, total: 1, cancel_requested: false };
      if (command === 'optimize_texture_folder') return session;
      if (command === 'restore_texture_backup') return (restored = true), { session_id: session.session_id, files_restored: 1, sha256_verified_count: 1, errors: [] };
      throw new Error('unexpected ' + command);
    }) as never;
    const screen = createTexturesScreen({ invoke, confirm: () => true, setTimer: () => 0, clearTimer: () => undefined });
    const root = document.createElement('div');
    screen.mount(root);
    const button = (text: string) => Array.from(root.querySelectorAll('button')).find((b) => b.textContent === text) as HTMLButtonElement | undefined;
    (root.querySelector('input') as HTMLInputElement).value = 'D:\\Mods\\Wald';
    button('Analysieren')!.click();
    for (let i = 0; i < 5; i++) await flush();
    button('Optimierung starten')!.click();
    for (let i = 0; i < 8; i++) await flush();
    expect(root.querySelector('[data-role="restored"]')).toBeNull();
    button('Wiederherstellen')!.click();
    for (let i = 0; i < 8; i++) await flush();
    expect(root.querySelector('[data-role="restored"]')?.textContent).toContain('rückgängig gemacht');
    expect(button('Wiederherstellen')).toBeUndefined();
    expect(button('Wiederhergestellt')?.disabled).toBe(true);
  });
});
