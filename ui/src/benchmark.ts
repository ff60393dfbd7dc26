// The FPS benchmark: a baseline recording, then the player switches the turbo
// on, then a boosted recording; the two are compared in one picture (frame times
// over the recording, bars for the average, the 1 % low and the frame time) that
// can be saved on the desktop.
import { h } from './dom';
import { DASH, formatNumber } from './format';
import { pick, twin } from './i18n';
import { invoke as realInvoke } from './ipc';
import type { Screen } from './screens';
import type { AppSettings, BenchmarkComparison, BenchmarkPhaseSample, BoostStatus, LiveMonitorSnapshot } from './types';
import { badge, facts, panel, statusLine } from './widgets';

const texts = {
  de: {
    title: 'FPS-Benchmark',
    steps: 'Ablauf',
    intro:
      'Misst das laufende Spiel zweimal – ohne und mit Turbo-Boost – und vergleicht die Bildrate. Lass das Spiel im Vordergrund an einer ruhigen Stelle laufen, während gemessen wird.',
    duration: 'Dauer je Messung (3–60 Sekunden)',
    cues: 'Töne bei Start und Ende',
    step1: '1. Basismessung (ohne Turbo)',
    step1Button: 'Basismessung starten',
    step2: '2. Turbo-Boost einschalten',
    step2Text:
      'Schalte jetzt den Turbo-Boost mit deinen gespeicherten Turbo-Optionen ein und starte danach die zweite Messung.',
    turboSwitchOn: 'Turbo-Boost einschalten',
    turboSwitchOff: 'Turbo-Boost ausschalten',
    turboSwitching: 'Turbo wird umgeschaltet …',
    turboFailed: 'Turbo nicht umgeschaltet: ',
    turboOn: 'Turbo-Boost aktiv',
    turboOff: 'Turbo-Boost aus',
    turboUnknown: 'Turbo-Status nicht lesbar',
    step3: '3. Turbo-Messung',
    step3Button: 'Turbo-Messung starten',
    needBaseline: 'Erst die Basismessung aufnehmen.',
    recording: (phase: string, pct: number) => `Aufnahme läuft: ${phase} – ${pct} %`,
    preparing: (phase: string) => `Aufnahme wird vorbereitet: ${phase} …`,
    phaseBaseline: 'Basismessung',
    phaseBoosted: 'Turbo-Messung',
    recorded: (phase: string) => `${phase} aufgenommen.`,
    failed: 'Die Messung ist fehlgeschlagen: ',
    turboAtBaseline: 'Turbo ist an — die Basismessung wäre verfälscht. Turbo jetzt ausschalten und dann messen?',
    baselineSkipped: 'Turbo ist an — die Basismessung wäre verfälscht. Keine Messung aufgenommen.',
    noFrames:
      'In dieser Messung kam kein Bild an. Läuft ein Spiel im Vordergrund, und wurde ZizirurIzudur als Administrator gestartet?',
    comparison: 'Vergleich',
    empty: 'Noch keine Messung aufgenommen.',
    save: 'Als Bild speichern',
    saved: (path: string) => `Bild gespeichert: ${path}`,
    saveFailed: 'Das Bild wurde nicht gespeichert: ',
    noCanvas: 'Dieses Fenster kann kein Bild zeichnen.',
    clear: 'Zurücksetzen',
    cleared: 'Beide Messungen verworfen.',
    clearFailed: 'Zurücksetzen fehlgeschlagen: ',
    loadFailed: 'Der Stand des Benchmarks ist nicht lesbar: ',
    colFigure: 'Wert',
    avgFps: 'Ø FPS',
    low1: '1 % Low',
    frameTime: 'Frametime',
    frameTimes: 'Frametimes (ms) während der Messung',
    game: 'Spiel',
    samples: 'Messpunkte',
    ram: 'RAM belegt',
    vram: 'VRAM belegt',
    timer: 'Timer-Auflösung',
    gpuClock: 'GPU-Takt',
    boostAtEnd: 'Turbo am Ende',
    yes: 'an',
    no: 'aus',
    deltaFps: 'FPS-Gewinn',
    deltaLow: '1-%-Low-Gewinn',
    ramFreed: 'RAM frei geworden',
    vramFreed: 'VRAM frei geworden',
    timerDelta: 'Timer feiner um',
    clockDelta: 'GPU-Takt mehr',
    deltas: 'Unterschied',
    chartTitle: 'ZizirurIzudur · FPS-Benchmark',
  },
  en: {
    title: 'FPS benchmark',
    steps: 'Steps',
    intro:
      'Measures the running game twice – without and with the turbo boost – and compares the frame rate. Keep the game in front at a calm spot while it measures.',
    duration: 'Length of each recording (3–60 seconds)',
    cues: 'Sounds at start and end',
    step1: '1. Baseline (without turbo)',
    step1Button: 'Start baseline',
    step2: '2. Switch the turbo boost on',
    step2Text:
      'Switch the turbo boost on now with your saved turbo options, then start the second recording.',
    turboSwitchOn: 'Switch the turbo boost on',
    turboSwitchOff: 'Switch the turbo boost off',
    turboSwitching: 'Switching the turbo …',
    turboFailed: 'Turbo not switched: ',
    turboOn: 'Turbo boost on',
    turboOff: 'Turbo boost off',
    turboUnknown: 'Turbo state unreadable',
    step3: '3. Turbo recording',
    step3Button: 'Start turbo recording',
    needBaseline: 'Record the baseline first.',
    recording: (phase: string, pct: number) => `Recording: ${phase} – ${pct} %`,
    preparing: (phase: string) => `Preparing the recording: ${phase} …`,
    phaseBaseline: 'Baseline',
    phaseBoosted: 'Turbo recording',
    recorded: (phase: string) => `${phase} recorded.`,
    failed: 'The recording failed: ',
    turboAtBaseline: 'The turbo is on — the baseline would be skewed. Switch the turbo off now and then measure?',
    baselineSkipped: 'The turbo is on — the baseline would be skewed. Nothing was recorded.',
    noFrames: 'No frame arrived during this recording. Is a game running in front, and was ZizirurIzudur started as administrator?',
    comparison: 'Comparison',
    empty: 'Nothing recorded yet.',
    save: 'Save as picture',
    saved: (path: string) => `Picture saved: ${path}`,
    saveFailed: 'The picture was not saved: ',
    noCanvas: 'This window cannot draw a picture.',
    clear: 'Reset',
    cleared: 'Both recordings discarded.',
    clearFailed: 'Reset failed: ',
    loadFailed: 'The benchmark state cannot be read: ',
    colFigure: 'Figure',
    avgFps: 'Avg FPS',
    low1: '1 % low',
    frameTime: 'Frame time',
    frameTimes: 'Frame times (ms) during the recording',
    game: 'Game',
    samples: 'Samples',
    ram: 'RAM in use',
    vram: 'VRAM in use',
    timer: 'Timer resolution',
    gpuClock: 'GPU clock',
    boostAtEnd: 'Turbo at the end',
    yes: 'on',
    no: 'off',
    deltaFps: 'FPS gain',
    deltaLow: '1 % low gain',
    ramFreed: 'RAM freed',
    vramFreed: 'VRAM freed',
    timerDelta: 'Timer finer by',
    clockDelta: 'GPU clock higher by',
    deltas: 'Difference',
    chartTitle: 'ZizirurIzudur · FPS benchmark',
  },
};

type Invoke = typeof realInvoke;
type Phase = 'baseline' | 'boosted';

export const PROGRESS_INTERVAL_MS = 500;
export const DEFAULT_SECONDS = 20;
/** Frame times kept per phase for the plot. */
export const MAX_PLOTTED_FRAMES = 4000;
const COLORS: Record<Phase, string> = { baseline: '#2a86c2', boosted: '#27b262' };

export interface BenchmarkDeps {
  invoke?: Invoke;
  /** Asks the player a yes/no question. */
  confirm?: (question: string) => boolean;
}

function phaseName(phase: Phase): string {
  const x = pick(texts);
  return phase === 'baseline' ? x.phaseBaseline : x.phaseBoosted;
}

/** The newest frames of a snapshot that the previous one a second earlier cannot have held. */
export function newFrames(s: LiveMonitorSnapshot, secondsSinceLast: number): number[] {
  const f = s.fps_metrics;
  if (f.target_pid === null || !f.avg_fps) return [];
  const recent = f.recent_frame_times_ms.filter((v): v is number => typeof v === 'number');
  const fresh = Math.min(recent.length, Math.max(1, Math.round(f.avg_fps * secondsSinceLast)));
  return recent.slice(recent.length - fresh);
}

const mb = (v: number) => formatNumber(v, 0, 'MB');
const signedPct = (v: number | null) => (v === null ? DASH : `${v > 0 ? '+' : ''}${formatNumber(v, 1, '%')}`);

/** The picture of the comparison: frame times on the left, three pairs of bars on the right. */
export function drawComparison(canvas: HTMLCanvasElement, c: BenchmarkComparison, frames: Record<Phase, number[]>): boolean {
  const ctx = canvas.getContext('2d');
  if (!ctx) return false;
  const x = pick(texts);
  const W = (canvas.width = 1200);
  const H = (canvas.height = 440);
  ctx.fillStyle = '#12201a';
  ctx.fillRect(0, 0, W, H);
  ctx.fillStyle = '#e6f2ea';
  ctx.font = 'bold 20px "Segoe UI", system-ui, sans-serif';
  ctx.fillText(x.chartTitle, 24, 34);
  ctx.font = '14px "Segoe UI", system-ui, sans-serif';
  const game = c.boosted?.game_name ?? c.baseline?.game_name;
  if (game) ctx.fillText(`${x.game}: ${game}`, 24, 58);

  // Legend.
  let lx = W - 24;
  for (const phase of ['boosted', 'baseline'] as Phase[]) {
    const label = phaseName(phase);
    lx -= ctx.measureText(label).width;
    ctx.fillStyle = '#e6f2ea';
    ctx.fillText(label, lx, 34);
    lx -= 20;
    ctx.fillStyle = COLORS[phase];
    ctx.fillRect(lx, 23, 14, 14);
    lx -= 18;
  }

  // Frame-time plot.
  const px = 60, py = 90, pw = 640, ph = 300;
  ctx.strokeStyle = 'rgba(143, 176, 157, 0.35)';
  ctx.strokeRect(px, py, pw, ph);
  const all = [...frames.baseline, ...frames.boosted];
  const top = Math.max(20, Math.ceil((all.length ? Math.max(...all) : 20) / 10) * 10);
  ctx.fillStyle = '#8fb09d';
  ctx.font = '12px "Segoe UI", system-ui, sans-serif';
  for (let i = 0; i <= 4; i++) {
    const v = (top / 4) * i;
    const y = py + ph - (v / top) * ph;
    ctx.fillText(formatNumber(v, 0), px - 34, y + 4);
    ctx.beginPath();
    ctx.moveTo(px, y);
    ctx.lineTo(px + pw, y);
    ctx.stroke();
  }
  ctx.fillText(x.frameTimes, px, py + ph + 22);
  for (const phase of ['baseline', 'boosted'] as Phase[]) {
    const f = frames[phase];
    if (f.length < 2) continue;
    ctx.strokeStyle = COLORS[phase];
    ctx.lineWidth = 1.5;
    ctx.beginPath();
    f.forEach((v, i) => {
      const X = px + (i / (f.length - 1)) * pw;
      const Y = py + ph - (Math.min(v, top) / top) * ph;
      if (i === 0) ctx.moveTo(X, Y);
      else ctx.lineTo(X, Y);
    });
    ctx.stroke();
    ctx.lineWidth = 1;
  }

  // Bars: each pair on its own scale.
  const groups: [string, (s: BenchmarkPhaseSample) => number, number][] = [
    [x.avgFps, (s) => s.avg_fps, 0],
    [x.low1, (s) => s.one_percent_low_fps, 0],
    [`${x.frameTime} (ms)`, (s) => s.avg_frame_time_ms, 2],
  ];
  const bx = 760, gw = 140, bh = 300;
  groups.forEach(([label, value, digits], gi) => {
    const values = (['baseline', 'boosted'] as Phase[]).map((p) => (c[p] ? value(c[p]!) : 0));
    const max = Math.max(...values, 1);
    const gx = bx + gi * gw;
    values.forEach((v, i) => {
      const barH = (v / max) * (bh - 30);
      const X = gx + i * 52;
      ctx.fillStyle = COLORS[i === 0 ? 'baseline' : 'boosted'];
      ctx.fillRect(X, py + bh - barH, 44, barH);
      ctx.fillStyle = '#e6f2ea';
      ctx.fillText(formatNumber(v, digits), X + 2, py + bh - barH - 6);
    });
    ctx.fillStyle = '#8fb09d';
    ctx.fillText(label, gx, py + bh + 22);
  });
  ctx.fillStyle = '#e6f2ea';
  ctx.font = 'bold 14px "Segoe UI", system-ui, sans-serif';
  ctx.fillText(`${x.deltaFps}: ${signedPct(c.fps_delta_pct)}   ${x.deltaLow}: ${signedPct(c.low1_delta_pct)}`, bx, py + bh + 48);
  return true;
}

function phaseFacts(s: BenchmarkPhaseSample | null): HTMLElement {
  const x = pick(texts);
  if (!s) return h('p', { class: 'status' }, DASH);
  return facts([
    [x.game, s.game_name ?? DASH],
    [x.avgFps, formatNumber(s.avg_fps, 1)],
    [x.low1, formatNumber(s.one_percent_low_fps, 1)],
    [x.frameTime, formatNumber(s.avg_frame_time_ms, 2, 'ms')],
    [x.samples, formatNumber(s.sample_count)],
    [x.ram, mb(s.avg_ram_used_bytes / 1048576)],
    [x.vram, mb(s.avg_vram_used_bytes / 1048576)],
    [x.timer, formatNumber(s.timer_resolution_ms, 3, 'ms')],
    [x.gpuClock, formatNumber(s.avg_gpu_clock_mhz, 0, 'MHz')],
    [x.boostAtEnd, s.boost_active ? x.yes : x.no],
  ]);
}

export function createBenchmarkScreen(deps: BenchmarkDeps = {}): Screen {
  const invoke = deps.invoke ?? realInvoke;
  const confirm = deps.confirm ?? ((q: string) => window.confirm(q));
  let root: HTMLElement | null = null;
  let comparison: BenchmarkComparison | null = null;
  let boost: BoostStatus | null | undefined;
  let switching = false;
  let busy: Phase | null = null;
  let progress = 0;
  let seconds = DEFAULT_SECONDS;
  let cues = true;
  let message: { text: string; error: boolean } | null = null;
  // Kept for the life of the page, like the recordings in the program.
  const frames: Record<Phase, number[]> = { baseline: [], boosted: [] };
  let canvas: HTMLCanvasElement | null = null;

  const cue = (kind: string) => {
    if (cues) invoke<null>('play_benchmark_cue', { kind }).catch(() => undefined);
  };

  function render(): void {
    if (!root) return;
    const x = pick(texts);
    const durationInput = h('input', { type: 'number', name: 'duration', min: 3, max: 60, step: 1, value: seconds });
    durationInput.addEventListener('change', () => {
      const v = Math.round(Number(durationInput.value));
      seconds = Number.isFinite(v) ? Math.min(60, Math.max(3, v)) : DEFAULT_SECONDS;
      durationInput.value = String(seconds);
    });
    const cueBox = h('input', { type: 'checkbox', name: 'cues', checked: cues });
    cueBox.addEventListener('change', () => (cues = cueBox.checked));
    const hasBaseline = !!comparison?.baseline;
    const turbo =
      boost === undefined ? null : boost === null ? badge(x.turboUnknown, 'warn') : badge(boost.active ? x.turboOn : x.turboOff, boost.active ? 'on' : '');
    const progressLine = busy
      ? h(
          'div',
          { class: 'bench-progress' },
          h('progress', { max: 100, value: progress }),
          h('span', { role: 'status' }, progress > 0 ? x.recording(phaseName(busy), progress) : x.preparing(phaseName(busy))),
        )
      : null;

    const steps = panel(
      x.steps,
      h('p', { class: 'note' }, x.intro),
      h(
        'div',
        { class: 'actions' },
        h('label', { class: 'field' }, h('span', {}, x.duration), durationInput),
        h('label', { class: 'check' }, cueBox, h('span', {}, x.cues)),
      ),
      h(
        'ol',
        { class: 'bench-steps' },
        h(
          'li',
          {},
          h('h3', {}, x.step1),
          h('button', { class: 'primary', 'data-action': 'baseline', disabled: busy !== null, onclick: () => void record('baseline') }, x.step1Button),
        ),
        h(
          'li',
          {},
          h('h3', {}, x.step2),
          h('p', { class: 'note' }, x.step2Text),
          h(
            'div',
            { class: 'actions' },
            h(
              'button',
              { type: 'button', 'data-action': 'turbo', disabled: switching || busy !== null || !boost, onclick: () => void switchTurbo(!boost?.active) },
              switching ? x.turboSwitching : boost?.active ? x.turboSwitchOff : x.turboSwitchOn,
            ),
            turbo,
          ),
        ),
        h(
          'li',
          {},
          h('h3', {}, x.step3),
          h(
            'button',
            { class: 'primary', 'data-action': 'boosted', disabled: busy !== null || !hasBaseline, onclick: () => void record('boosted') },
            x.step3Button,
          ),
          hasBaseline ? null : h('p', { class: 'note' }, x.needBaseline),
        ),
      ),
      progressLine,
      message ? statusLine(message.text, message.error) : null,
    );

    const c = comparison;
    const any = !!(c && (c.baseline || c.boosted));
    canvas = any ? h('canvas', { class: 'bench-chart', width: 1200, height: 440 }) : null;
    if (canvas && c) drawComparison(canvas, c, frames);
    const result = panel(
      x.comparison,
      any ? canvas : h('p', { class: 'status' }, x.empty),
      any && c
        ? h(
            'div',
            { class: 'bench-figures' },
            h('div', {}, h('h3', {}, phaseName('baseline')), phaseFacts(c.baseline)),
            h('div', {}, h('h3', {}, phaseName('boosted')), phaseFacts(c.boosted)),
            h(
              'div',
              {},
              h('h3', {}, x.deltas),
              c.baseline && c.boosted
                ? facts([
                    [x.deltaFps, signedPct(c.fps_delta_pct)],
                    [x.deltaLow, signedPct(c.low1_delta_pct)],
                    [x.ramFreed, mb(c.ram_freed_mb)],
                    [x.vramFreed, mb(c.vram_delta_mb)],
                    [x.timerDelta, formatNumber(c.timer_delta_ms, 3, 'ms')],
                    [x.clockDelta, formatNumber(c.gpu_clock_delta_mhz, 0, 'MHz')],
                  ])
                : h('p', { class: 'status' }, DASH),
            ),
          )
        : null,
      h(
        'div',
        { class: 'actions' },
        h('button', { 'data-action': 'save', disabled: !any || busy !== null, onclick: () => void save() }, x.save),
        h('button', { 'data-action': 'clear', disabled: !any && busy === null, onclick: () => void clear() }, x.clear),
      ),
    );
    root.replaceChildren(h('div', { class: 'screen-head' }, h('h1', {}, x.title)), steps, result);
  }

  async function load(): Promise<void> {
    const [cmp, turbo] = await Promise.allSettled([
      invoke<BenchmarkComparison>('get_benchmark_comparison'),
      invoke<BoostStatus>('get_boost_status'),
    ]);
    if (cmp.status === 'fulfilled') {
      comparison = cmp.value;
      if (cmp.value.recording_active && !busy) progress = cmp.value.recording_progress_pct;
    } else message = { text: pick(texts).loadFailed + (cmp.reason as Error).message, error: true };
    boost = turbo.status === 'fulfilled' ? turbo.value : null;
    render();
  }

  // The same turbo as on the turbo screen and the shortcut: with the saved options.
  async function switchTurbo(on: boolean): Promise<void> {
    if (switching) return;
    switching = true;
    message = null;
    render();
    try {
      if (on) {
        const settings = await invoke<AppSettings>('get_app_settings');
        boost = await invoke<BoostStatus>('activate_turbo_boost', { config: settings.boost_config });
      } else {
        boost = await invoke<BoostStatus>('deactivate_turbo_boost');
        if (boost.active) message = { text: twin(boost as { summary_message: string }, 'summary_message'), error: true };
      }
    } catch (err) {
      message = { text: pick(texts).turboFailed + (err as Error).message, error: true };
    } finally {
      switching = false;
    }
    render();
  }

  // The game watcher would boost the game by itself while a phase records; it waits
  // until the recording ends.
  const pauseWatcher = (paused: boolean) => invoke<null>('set_game_watcher_benchmark_pause', { paused }).catch(() => undefined);

  // A turbo that is on would skew the baseline: the player chooses to switch it off
  // or to record nothing. False: nothing is recorded.
  async function baselineWithoutTurbo(): Promise<boolean> {
    const x = pick(texts);
    const now = await invoke<BoostStatus>('get_boost_status').catch(() => null);
    boost = now;
    if (!now?.active) return true;
    if (!confirm(x.turboAtBaseline)) {
      message = { text: x.baselineSkipped, error: true };
      return false;
    }
    try {
      boost = await invoke<BoostStatus>('deactivate_turbo_boost');
    } catch (err) {
      message = { text: x.turboFailed + (err as Error).message, error: true };
      return false;
    }
    if (boost.active) {
      message = { text: x.turboFailed + twin(boost as { summary_message: string }, 'summary_message'), error: true };
      return false;
    }
    return true;
  }

  async function record(phase: Phase): Promise<void> {
    if (busy) return;
    busy = phase;
    progress = 0;
    message = null;
    frames[phase] = [];
    render();
    await pauseWatcher(true);
    if (phase === 'baseline' && !(await baselineWithoutTurbo())) {
      busy = null;
      await pauseWatcher(false);
      await load();
      return;
    }
    cue('start');
    let last = Date.now();
    let reading = false;
    const timer = setInterval(async () => {
      if (reading) return;
      reading = true;
      try {
        const [cmp, live] = await Promise.allSettled([
          invoke<BenchmarkComparison>('get_benchmark_comparison'),
          invoke<LiveMonitorSnapshot>('get_live_telemetry'),
        ]);
        if (busy !== phase) return;
        if (cmp.status === 'fulfilled' && cmp.value.recording_active) progress = cmp.value.recording_progress_pct;
        if (live.status === 'fulfilled' && progress > 0) {
          const now = Date.now();
          frames[phase].push(...newFrames(live.value, (now - last) / 1000));
          frames[phase].splice(0, Math.max(0, frames[phase].length - MAX_PLOTTED_FRAMES));
          last = now;
        }
        render();
      } finally {
        reading = false;
      }
    }, PROGRESS_INTERVAL_MS);
    try {
      comparison = await invoke<BenchmarkComparison>('record_benchmark_phase', { phase, durationSecs: seconds }, { timeoutMs: (seconds + 30) * 1000 });
      const sample = comparison[phase];
      message = sample && sample.avg_fps <= 0 ? { text: pick(texts).noFrames, error: true } : { text: pick(texts).recorded(phaseName(phase)), error: false };
      cue('done');
    } catch (e) {
      message = { text: pick(texts).failed + (e as Error).message, error: true };
    } finally {
      clearInterval(timer);
      busy = null;
      await pauseWatcher(false);
    }
    await load();
  }

  async function save(): Promise<void> {
    const x = pick(texts);
    let url = '';
    try {
      url = canvas?.toDataURL('image/png') ?? '';
    } catch {
      url = '';
    }
    if (!url.startsWith('data:image/png')) {
      message = { text: x.saveFailed + x.noCanvas, error: true };
      render();
      return;
    }
    try {
      const path = await invoke<string>('save_benchmark_png', { dataUrl: url });
      message = { text: x.saved(path), error: false };
    } catch (e) {
      message = { text: x.saveFailed + (e as Error).message, error: true };
    }
    render();
  }

  async function clear(): Promise<void> {
    const x = pick(texts);
    try {
      comparison = await invoke<BenchmarkComparison>('clear_benchmark');
      frames.baseline = [];
      frames.boosted = [];
      message = { text: x.cleared, error: false };
    } catch (e) {
      message = { text: x.clearFailed + (e as Error).message, error: true };
    }
    render();
  }

  return {
    id: 'benchmark',
    get label() {
      return pick(texts).title;
    },
    mount(el) {
      root = el;
      render();
      void load();
    },
    unmount() {
      root = null;
      canvas = null;
    },
    refresh() {
      void load();
    },
  };
}
