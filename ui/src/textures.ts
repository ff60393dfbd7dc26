// The texture screen: pick a game or mod folder (or make the demo folder), see
// what its textures cost and what each preset would save, run the re-encode with
// its progress, read the result per file, and restore earlier sessions.
import { h } from './dom';
import { formatBytes, formatDateTime, formatNumber, formatPercent } from './format';
import { pick } from './i18n';
import { invoke as realInvoke } from './ipc';
import type { Screen } from './screens';
import { badge, facts, panel, statusLine, table } from './widgets';

type Invoke = typeof realInvoke;

export const PROGRESS_INTERVAL_MS = 400;
export const PRESETS = ['Invisible', 'Rescue8GB', 'HandheldPotato'] as const;
export type TexturePreset = (typeof PRESETS)[number];

export interface TextureFolderSafety {
  path: string;
  safe_for_razir_azadura: boolean;
  blocked_reason: string | null;
  detected_markers: string[];
}

export interface ScannedTexture {
  file_path: string;
  relative_path: string;
  width: number;
  height: number;
  mipmap_levels: number;
  format_name: string;
  role: string;
  file_size_bytes: number;
  estimated_vram_bytes: number;
  is_uncompressed: boolean;
  missing_mipmaps: boolean;
  recommended_action: string;
  projected_vram_bytes: number;
}

export interface TextureScanReport {
  folder_path: string;
  safety: TextureFolderSafety;
  total_dds_files: number;
  optimizable_files: number;
  uncompressed_count: number;
  missing_mipmaps_count: number;
  total_current_vram_bytes: number;
  total_projected_vram_bytes: number;
  projected_savings_bytes: number;
  projected_savings_pct: number;
  scan_duration_ms: number;
  entries: ScannedTexture[];
}

export interface OptimizedTextureRecord {
  original_path: string;
  relative_path: string;
  backup_rel_path: string;
  original_sha256: string;
  optimized_sha256: string;
  original_dims: string;
  new_dims: string;
  original_format: string;
  new_format: string;
  original_vram_bytes: number;
  new_vram_bytes: number;
  measured_ssim: number | null;
  action_taken: string;
}

export interface BackupSessionManifest {
  session_id: string;
  created_at_iso: string;
  target_folder: string;
  preset: TexturePreset;
  files_optimized: number;
  files_skipped: number;
  total_vram_before_bytes: number;
  total_vram_after_bytes: number;
  vram_saved_bytes: number;
  vram_saved_pct: number | null;
  avg_ssim: number | null;
  duration_ms: number;
  restored: boolean;
  records: OptimizedTextureRecord[];
}

export interface TextureRestoreResult {
  session_id: string;
  files_restored: number;
  sha256_verified_count: number;
  errors: string[];
}

export interface TextureJobProgress {
  running: boolean;
  is_restore: boolean;
  done: number;
  total: number;
  cancel_requested: boolean;
}

const texts = {
  de: {
    title: 'Textur-Optimierer',
    intro:
      'Verkleinert und komprimiert die DDS-Texturen eines Singleplayer-Spiels oder Mods, damit sie weniger Grafikspeicher belegen. Jede geänderte Datei wird vorher gesichert und kann Byte für Byte zurückgeschrieben werden.',
    folder: 'Ordner',
    folderPlaceholder: 'Pfad zum Spiel- oder Mod-Ordner',
    pickFolder: 'Ordner wählen …',
    demoFolder: 'Demo-Ordner erstellen',
    demoBusy: 'Demo-Texturen werden erzeugt …',
    scan: 'Analysieren',
    scanning: 'Texturen werden analysiert …',
    scanFailed: 'Analyse fehlgeschlagen: ',
    pickFailed: 'Ordnerauswahl fehlgeschlagen: ',
    demoFailed: 'Demo-Ordner konnte nicht erstellt werden: ',
    noFolder: 'Bitte zuerst einen Ordner wählen.',
    preset: 'Voreinstellung',
    presets: {
      Invisible: 'Unsichtbar (höchste Qualität)',
      Rescue8GB: 'Rettung für 8-GB-Grafikkarten',
      HandheldPotato: 'Handheld / schwacher PC',
    } as Record<string, string>,
    refused: 'Ordner gesperrt',
    savingsTitle: 'Ersparnis je Voreinstellung',
    now: 'Jetzt',
    after: 'Danach',
    saved: (bytes: string, pct: string) => `${bytes} weniger (${pct})`,
    summaryTitle: 'Analyse',
    files: 'DDS-Dateien',
    optimizable: 'Optimierbar',
    uncompressed: 'Unkomprimiert',
    missingMips: 'Ohne Mipmaps',
    vramNow: 'VRAM jetzt',
    vramAfter: 'VRAM danach',
    duration: 'Dauer',
    noTextures: 'In diesem Ordner wurden keine lesbaren DDS-Texturen gefunden.',
    colFile: 'Datei',
    colSize: 'Größe',
    colMips: 'Mips',
    colFormat: 'Format',
    colRole: 'Rolle',
    colVram: 'VRAM',
    colAfter: 'Danach',
    colAction: 'Empfehlung',
    colNew: 'Neu',
    colSsim: 'SSIM',
    colDone: 'Ausgeführt',
    start: 'Optimierung starten',
    confirmStart: (n: number, folder: string) =>
      `${n} Texturen in „${folder}“ werden neu kodiert. Die Originale werden vorher gesichert. Fortfahren?`,
    running: (done: number, total: number) => `Optimierung läuft: ${done} von ${total} Texturen`,
    runTitle: 'Optimierung',
    runStarting: 'Optimierung wird vorbereitet …',
    cancel: 'Abbrechen',
    cancelling: 'Wird nach den laufenden Texturen beendet …',
    runFailed: 'Optimierung fehlgeschlagen: ',
    resultTitle: 'Ergebnis',
    resultNone: 'Keine Textur wurde geändert: alles ist bereits optimal oder hätte die Qualitätsgrenze verfehlt.',
    resultSummary: (n: number, skipped: number) => `${n} Texturen neu kodiert, ${skipped} übersprungen`,
    avgSsim: 'Mittlere SSIM',
    savedVram: 'Gesparter VRAM',
    session: 'Backup-Session',
    sessionsTitle: 'Backup-Sessions',
    sessionsEmpty: 'Noch keine Backup-Session vorhanden.',
    sessionsFailed: 'Die Sessions können nicht gelesen werden: ',
    colCreated: 'Erstellt',
    colFolder: 'Ordner',
    colPreset: 'Voreinstellung',
    colFiles: 'Dateien',
    colSaved: 'Gespart',
    colState: 'Status',
    restoredBadge: 'wiederhergestellt',
    resultRestored: 'Diese Optimierung ist rückgängig gemacht: die Originaltexturen liegen wieder im Ordner.',
    restoredButton: 'Wiederhergestellt',
    activeBadge: 'aktiv',
    restore: 'Wiederherstellen',
    confirmRestore: (folder: string) => `Die Originaltexturen in „${folder}“ zurückschreiben?`,
    restoring: 'Originale werden zurückgeschrieben …',
    restoreDone: (n: number, v: number) => `${n} Dateien wiederhergestellt, ${v} per SHA-256 geprüft.`,
    restoreErrors: 'Nicht wiederhergestellt:',
    restoreFailed: 'Wiederherstellung fehlgeschlagen: ',
  },
  en: {
    title: 'Texture optimiser',
    intro:
      'Shrinks and compresses the DDS textures of a single-player game or mod so they take less video memory. Every changed file is backed up first and can be written back byte for byte.',
    folder: 'Folder',
    folderPlaceholder: 'Path of the game or mod folder',
    pickFolder: 'Choose folder …',
    demoFolder: 'Create demo folder',
    demoBusy: 'Generating demo textures …',
    scan: 'Analyse',
    scanning: 'Analysing textures …',
    scanFailed: 'Analysis failed: ',
    pickFailed: 'Choosing the folder failed: ',
    demoFailed: 'The demo folder could not be created: ',
    noFolder: 'Please choose a folder first.',
    preset: 'Preset',
    presets: {
      Invisible: 'Invisible (best quality)',
      Rescue8GB: 'Rescue for 8 GB graphics cards',
      HandheldPotato: 'Handheld / weak PC',
    } as Record<string, string>,
    refused: 'Folder refused',
    savingsTitle: 'Savings per preset',
    now: 'Now',
    after: 'After',
    saved: (bytes: string, pct: string) => `${bytes} less (${pct})`,
    summaryTitle: 'Analysis',
    files: 'DDS files',
    optimizable: 'Optimisable',
    uncompressed: 'Uncompressed',
    missingMips: 'Without mipmaps',
    vramNow: 'VRAM now',
    vramAfter: 'VRAM after',
    duration: 'Duration',
    noTextures: 'No readable DDS textures were found in this folder.',
    colFile: 'File',
    colSize: 'Size',
    colMips: 'Mips',
    colFormat: 'Format',
    colRole: 'Role',
    colVram: 'VRAM',
    colAfter: 'After',
    colAction: 'Recommendation',
    colNew: 'New',
    colSsim: 'SSIM',
    colDone: 'Done',
    start: 'Start optimisation',
    confirmStart: (n: number, folder: string) =>
      `${n} textures in "${folder}" will be re-encoded. The originals are backed up first. Continue?`,
    running: (done: number, total: number) => `Optimising: ${done} of ${total} textures`,
    runTitle: 'Optimisation',
    runStarting: 'Preparing the optimisation …',
    cancel: 'Cancel',
    cancelling: 'Stopping after the textures in progress …',
    runFailed: 'Optimisation failed: ',
    resultTitle: 'Result',
    resultNone: 'No texture was changed: everything is optimal already or would have missed the quality floor.',
    resultSummary: (n: number, skipped: number) => `${n} textures re-encoded, ${skipped} skipped`,
    avgSsim: 'Mean SSIM',
    savedVram: 'VRAM saved',
    session: 'Backup session',
    sessionsTitle: 'Backup sessions',
    sessionsEmpty: 'No backup session yet.',
    sessionsFailed: 'The sessions cannot be read: ',
    colCreated: 'Created',
    colFolder: 'Folder',
    colPreset: 'Preset',
    colFiles: 'Files',
    colSaved: 'Saved',
    colState: 'State',
    restoredBadge: 'restored',
    resultRestored: 'This optimisation is undone: the original textures are back in the folder.',
    restoredButton: 'Restored',
    activeBadge: 'active',
    restore: 'Restore',
    confirmRestore: (folder: string) => `Write the original textures back into "${folder}"?`,
    restoring: 'Writing the originals back …',
    restoreDone: (n: number, v: number) => `${n} files restored, ${v} checked by SHA-256.`,
    restoreErrors: 'Not restored:',
    restoreFailed: 'Restore failed: ',
  },
};

export interface TexturesDeps {
  invoke?: Invoke;
  confirm?: (text: string) => boolean;
  setTimer?: (fn: () => void, ms: number) => number;
  clearTimer?: (id: number) => void;
}

function message(err: unknown): string {
  return err instanceof Error ? err.message : String(err);
}

/** A horizontal bar pair per preset: the memory now and after, to scale. */
export function savingsChart(reports: Partial<Record<TexturePreset, TextureScanReport>>, selected: TexturePreset): HTMLElement {
  const tx = pick(texts);
  const max = Math.max(1, ...Object.values(reports).map((r) => r?.total_current_vram_bytes ?? 0));
  const rows = PRESETS.filter((p) => reports[p]).map((p) => {
    const r = reports[p]!;
    const width = (v: number) => `${Math.max(0.5, (v / max) * 100).toFixed(1)}%`;
    return h(
      'div',
      { class: p === selected ? 'tx-bar-row selected' : 'tx-bar-row' },
      h('span', { class: 'tx-bar-label' }, tx.presets[p]),
      h(
        'div',
        { class: 'tx-bars' },
        h('div', { class: 'tx-bar now', style: `width:${width(r.total_current_vram_bytes)}`, title: tx.now }),
        h('div', { class: 'tx-bar after', style: `width:${width(r.total_projected_vram_bytes)}`, title: tx.after }),
      ),
      h(
        'span',
        { class: 'tx-bar-value' },
        tx.saved(formatBytes(r.projected_savings_bytes), formatPercent(r.projected_savings_pct)),
      ),
    );
  });
  return h(
    'div',
    { class: 'tx-chart' },
    ...rows,
    h(
      'div',
      { class: 'tx-legend' },
      h('span', { class: 'tx-swatch now' }),
      tx.now,
      h('span', { class: 'tx-swatch after' }),
      tx.after,
    ),
  );
}

function scanTable(entries: ScannedTexture[]): HTMLElement {
  const tx = pick(texts);
  return h(
    'div',
    { class: 'scroll' },
    table(
      [
        { label: tx.colFile, cell: (e) => h('span', { class: 'tx-path' }, e.relative_path) },
        { label: tx.colSize, cell: (e) => `${e.width}×${e.height}`, numeric: true },
        { label: tx.colMips, cell: (e) => String(e.mipmap_levels), numeric: true },
        { label: tx.colFormat, cell: (e) => e.format_name },
        { label: tx.colRole, cell: (e) => e.role },
        { label: tx.colVram, cell: (e) => formatBytes(e.estimated_vram_bytes), numeric: true },
        { label: tx.colAfter, cell: (e) => formatBytes(e.projected_vram_bytes), numeric: true },
        { label: tx.colAction, cell: (e) => h('span', { class: 'tx-path' }, e.recommended_action), wrap: true },
      ],
      entries,
    ),
  );
}

function resultPanel(m: BackupSessionManifest): HTMLElement {
  const tx = pick(texts);
  return panel(
    tx.resultTitle,
    h('div', { class: 'headline' }, m.records.length ? tx.resultSummary(m.files_optimized, m.files_skipped) : tx.resultNone, m.restored ? badge(tx.restoredBadge) : null),
    m.restored ? h('p', { class: 'note', 'data-role': 'restored' }, tx.resultRestored) : null,
    facts([
      [tx.savedVram, `${formatBytes(m.vram_saved_bytes)} (${formatPercent(m.vram_saved_pct)})`],
      [tx.avgSsim, formatNumber(m.avg_ssim, 4)],
      [tx.session, m.records.length ? m.session_id : null],
      [tx.duration, formatNumber(m.duration_ms / 1000, 1, 's')],
    ]),
    m.records.length
      ? h(
          'div',
          { class: 'scroll' },
          table(
            [
              { label: tx.colFile, cell: (r) => h('span', { class: 'tx-path' }, r.relative_path), wrap: true },
              { label: tx.colSize, cell: (r) => `${r.original_dims} → ${r.new_dims}`, wrap: true },
              { label: tx.colNew, cell: (r) => r.new_format },
              { label: tx.colVram, cell: (r) => `${formatBytes(r.original_vram_bytes)} → ${formatBytes(r.new_vram_bytes)}`, numeric: true },
              { label: tx.colSsim, cell: (r) => formatNumber(r.measured_ssim, 4), numeric: true },
              { label: tx.colDone, cell: (r) => h('span', { class: 'tx-path' }, r.action_taken), wrap: true },
            ],
            m.records,
          ),
        )
      : null,
  );
}

export function createTexturesScreen(deps: TexturesDeps = {}): Screen {
  const invoke = deps.invoke ?? realInvoke;
  const confirmFn = deps.confirm ?? ((text: string) => window.confirm(text));
  const setTimer = deps.setTimer ?? ((fn, ms) => window.setTimeout(fn, ms));
  const clearTimer = deps.clearTimer ?? ((id) => window.clearTimeout(id));

  let folderInput: HTMLInputElement | null = null;
  let presetSelect: HTMLSelectElement | null = null;
  let status: HTMLElement | null = null;
  let scanBox: HTMLElement | null = null;
  let runBox: HTMLElement | null = null;
  // The last run's result, shown until the next run; a restore of its session marks it.
  let lastRun: BackupSessionManifest | null = null;
  let sessionsBox: HTMLElement | null = null;
  let busy = false;
  let reports: Partial<Record<TexturePreset, TextureScanReport>> = {};
  let progressTimer: number | null = null;
  let mounted = false;

  const preset = (): TexturePreset => (presetSelect?.value as TexturePreset) ?? 'Rescue8GB';
  const folder = (): string => folderInput?.value.trim() ?? '';
  const say = (text: string, error = false) => status?.replaceChildren(statusLine(text, error));

  function renderScan(): void {
    const tx = pick(texts);
    const r = reports[preset()];
    if (!scanBox) return;
    if (!r) {
      scanBox.replaceChildren();
      return;
    }
    if (!r.safety.safe_for_razir_azadura) {
      scanBox.replaceChildren(
        panel(
          tx.refused,
          statusLine(r.safety.blocked_reason ?? tx.refused, true),
          r.safety.detected_markers.length ? h('p', {}, ...r.safety.detected_markers.map((m) => badge(m, 'warn'))) : null,
        ),
      );
      return;
    }
    const start = h('button', { type: 'button', class: 'primary' }, tx.start);
    start.disabled = busy || r.optimizable_files === 0;
    start.addEventListener('click', () => void optimize());
    scanBox.replaceChildren(
      panel(tx.savingsTitle, savingsChart(reports, preset())),
      panel(
        tx.summaryTitle,
        facts([
          [tx.files, String(r.total_dds_files)],
          [tx.optimizable, String(r.optimizable_files)],
          [tx.uncompressed, String(r.uncompressed_count)],
          [tx.missingMips, String(r.missing_mipmaps_count)],
          [tx.vramNow, formatBytes(r.total_current_vram_bytes)],
          [tx.vramAfter, formatBytes(r.total_projected_vram_bytes)],
          [tx.duration, `${r.scan_duration_ms} ms`],
        ]),
        r.entries.length ? scanTable(r.entries) : statusLine(tx.noTextures),
        h('div', { class: 'actions' }, start),
      ),
    );
  }

  async function scan(): Promise<void> {
    const tx = pick(texts);
    const path = folder();
    if (!path) {
      say(tx.noFolder, true);
      return;
    }
    say(tx.scanning);
    try {
      const all = await Promise.all(
        PRESETS.map((p) => invoke<TextureScanReport>('scan_texture_folder', { folderPath: path, preset: p })),
      );
      reports = {};
      PRESETS.forEach((p, i) => (reports[p] = all[i]));
      status?.replaceChildren();
      renderScan();
    } catch (err) {
      say(tx.scanFailed + message(err), true);
    }
  }

  async function pickFolder(): Promise<void> {
    const tx = pick(texts);
    try {
      const chosen = await invoke<string | null>('pick_texture_folder');
      if (chosen && folderInput) {
        folderInput.value = chosen;
        await scan();
      }
    } catch (err) {
      say(tx.pickFailed + message(err), true);
    }
  }

  async function makeDemo(): Promise<void> {
    const tx = pick(texts);
    say(tx.demoBusy);
    try {
      const path = await invoke<string>('create_demo_texture_sandbox');
      if (folderInput) folderInput.value = path;
      await scan();
    } catch (err) {
      say(tx.demoFailed + message(err), true);
    }
  }

  function stopProgress(): void {
    if (progressTimer !== null) clearTimer(progressTimer);
    progressTimer = null;
  }

  function watchProgress(path: string, bar: HTMLProgressElement, line: HTMLElement): void {
    const tick = async () => {
      progressTimer = null;
      try {
        const p = await invoke<TextureJobProgress>('get_texture_job_progress', { folderPath: path });
        if (!busy || !mounted) return;
        if (p.running && p.total > 0) {
          bar.max = p.total;
          bar.value = p.done;
          line.textContent = p.cancel_requested ? pick(texts).cancelling : pick(texts).running(p.done, p.total);
        }
      } catch {
        // The next tick tries again; the run's own reply tells the outcome.
      }
      if (busy && mounted) progressTimer = setTimer(() => void tick(), PROGRESS_INTERVAL_MS);
    };
    progressTimer = setTimer(() => void tick(), PROGRESS_INTERVAL_MS);
  }

  async function optimize(): Promise<void> {
    const tx = pick(texts);
    const path = folder();
    const r = reports[preset()];
    if (!path || !r || busy) return;
    if (!confirmFn(tx.confirmStart(r.optimizable_files, path))) return;
    busy = true;
    renderScan();
    const bar = h('progress', { max: Math.max(1, r.optimizable_files), value: 0 });
    const line = h('p', { class: 'status', role: 'status' }, tx.runStarting);
    const cancel = h('button', { type: 'button' }, tx.cancel);
    cancel.addEventListener('click', () => {
      line.textContent = tx.cancelling;
      cancel.disabled = true;
      void invoke<boolean>('cancel_texture_job', { folderPath: path }).catch(() => undefined);
    });
    runBox?.replaceChildren(panel(tx.runTitle, h('div', { class: 'tx-progress' }, bar, cancel), line));
    watchProgress(path, bar, line);
    try {
      const manifest = await invoke<BackupSessionManifest>('optimize_texture_folder', { folderPath: path, preset: preset() });
      busy = false;
      stopProgress();
      lastRun = manifest;
      runBox?.replaceChildren(resultPanel(manifest));
      await scan();
      await loadSessions();
    } catch (err) {
      busy = false;
      stopProgress();
      runBox?.replaceChildren(statusLine(tx.runFailed + message(err), true));
      renderScan();
    }
  }

  async function restore(session: BackupSessionManifest, out: HTMLElement): Promise<void> {
    const tx = pick(texts);
    if (!confirmFn(tx.confirmRestore(session.target_folder))) return;
    out.replaceChildren(statusLine(tx.restoring));
    try {
      const r = await invoke<TextureRestoreResult>('restore_texture_backup', { sessionId: session.session_id });
      out.replaceChildren(statusLine(tx.restoreDone(r.files_restored, r.sha256_verified_count), r.errors.length > 0));
      if (r.errors.length)
        out.append(h('p', {}, tx.restoreErrors), h('ul', { class: 'tx-errors' }, ...r.errors.map((e) => h('li', {}, e))));
      if (lastRun?.session_id === r.session_id && r.errors.length === 0) {
        lastRun = { ...lastRun, restored: true };
        runBox?.replaceChildren(resultPanel(lastRun));
      }
      await loadSessions(out);
      if (folder() === session.target_folder) await scan();
    } catch (err) {
      out.replaceChildren(statusLine(tx.restoreFailed + message(err), true));
    }
  }

  async function loadSessions(keep?: HTMLElement): Promise<void> {
    const tx = pick(texts);
    if (!sessionsBox) return;
    try {
      const sessions = await invoke<BackupSessionManifest[]>('list_texture_backups');
      const out = keep ?? h('div', {});
      sessionsBox.replaceChildren(
        sessions.length
          ? h(
              'div',
              { class: 'scroll' },
              table(
                [
                  { label: tx.colCreated, cell: (s) => formatDateTime(s.created_at_iso) },
                  { label: tx.colFolder, cell: (s) => h('span', { class: 'tx-path' }, s.target_folder), wrap: true },
                  { label: tx.colPreset, cell: (s) => tx.presets[s.preset] ?? s.preset },
                  { label: tx.colFiles, cell: (s) => String(s.files_optimized), numeric: true },
                  { label: tx.colSaved, cell: (s) => formatBytes(s.vram_saved_bytes), numeric: true },
                  { label: tx.colState, cell: (s) => (s.restored ? badge(tx.restoredBadge) : badge(tx.activeBadge, 'on')) },
                  {
                    label: '',
                    cell: (s) => {
                      // A session that is back says so; its textures are the originals already.
                      if (s.restored) return h('button', { type: 'button', disabled: true, 'data-restored': '' }, tx.restoredButton);
                      const b = h('button', { type: 'button' }, tx.restore);
                      b.addEventListener('click', () => void restore(s, out));
                      return b;
                    },
                  },
                ],
                sessions,
              ),
            )
          : statusLine(tx.sessionsEmpty),
        out,
      );
    } catch (err) {
      sessionsBox.replaceChildren(statusLine(tx.sessionsFailed + message(err), true));
    }
  }

  return {
    id: 'textures',
    get label() {
      return pick(texts).title;
    },
    mount(root) {
      const tx = pick(texts);
      mounted = true;
      folderInput = h('input', { type: 'text', class: 'tx-folder', placeholder: tx.folderPlaceholder, 'aria-label': tx.folder });
      folderInput.addEventListener('keydown', (e) => {
        if ((e as KeyboardEvent).key === 'Enter') void scan();
      });
      presetSelect = h('select', { 'aria-label': tx.preset }, ...PRESETS.map((p) => h('option', { value: p }, tx.presets[p])));
      presetSelect.value = 'Rescue8GB';
      presetSelect.addEventListener('change', () => renderScan());
      const pickButton = h('button', { type: 'button' }, tx.pickFolder);
      pickButton.addEventListener('click', () => void pickFolder());
      const demoButton = h('button', { type: 'button' }, tx.demoFolder);
      demoButton.addEventListener('click', () => void makeDemo());
      const scanButton = h('button', { type: 'button', class: 'primary' }, tx.scan);
      scanButton.addEventListener('click', () => void scan());
      status = h('div', {});
      scanBox = h('div', {});
      runBox = h('div', {});
      sessionsBox = h('div', {});
      root.replaceChildren(
        h('div', { class: 'screen-head' }, h('h1', {}, tx.title)),
        h('p', { class: 'note tx-intro' }, tx.intro),
        panel(
          tx.folder,
          h('div', { class: 'tx-pick' }, folderInput, pickButton, demoButton),
          h('label', { class: 'field' }, h('span', {}, tx.preset), presetSelect, scanButton),
          status,
        ),
        runBox,
        scanBox,
        panel(tx.sessionsTitle, sessionsBox),
      );
      void loadSessions();
    },
    unmount() {
      mounted = false;
      stopProgress();
      folderInput = presetSelect = null;
      status = scanBox = runBox = sessionsBox = null;
      reports = {};
    },
    refresh() {
      void loadSessions();
    },
  };
}
