// Frame generation: in-between frames over the game on a click-through overlay.
// The player chooses the mode and its strengths, starts and stops it, and sees
// the game's and the output's frame rate side by side with the reason when it
// holds back (game too fast, too slow, paused, no game window).
import { h } from './dom';
import { DASH, formatNumber } from './format';
import { pick, twin } from './i18n';
import { invoke as realInvoke } from './ipc';
import { Poller } from './poller';
import type { Screen } from './screens';
import { badge, facts, panel, statusLine } from './widgets';

type Invoke = typeof realInvoke;

export interface GpuFrameGenConfig {
  enabled: boolean;
  frame_gen_2x: boolean;
  frame_gen_multiplier: number;
  upscale_active_window: boolean;
  sharpness: number;
  vibrance: number;
  shadow_lift: number;
  show_fps_hud: boolean;
  target_output_index: number;
  hud_corner: number;
  hud_scale: number;
  hud_show_game_fps: boolean;
  pause_when_not_needed: boolean;
}

export interface GpuFrameGenStatus {
  running: boolean;
  config: GpuFrameGenConfig;
  captured_game_fps: number;
  output_display_fps: number;
  gpu_shader_ms: number;
  active_resolution: string;
  status_message: string;
  status_message_en?: string;
  last_error: string | null;
  fg_state: string;
  monitor_hz: number;
  generate_below_fps: number;
  vsync_suspect: boolean;
}

export type FgState = 'waiting' | 'off' | 'game_fast' | 'game_slow' | 'generating' | 'paused';

const texts = {
  de: {
    title: 'Frame-Generierung',
    intro:
      'Erzeugt Zwischenbilder aus den zwei letzten Bildern des Spiels und zeigt sie in einem durchklickbaren Fenster über dem Spiel. Wechsle nach dem Start ins Spiel; Strg+Alt+G schaltet sie überall ein und aus.',
    statusTitle: 'Zustand',
    running: 'Läuft',
    stopped: 'Aus',
    state: {
      waiting: 'Wartet auf ein Spielfenster',
      off: 'Nur Bildverbesserung',
      game_fast: 'Spiel schnell genug',
      game_slow: 'Spiel zu langsam',
      generating: 'Erzeugt Zwischenbilder',
      paused: 'Pausiert',
    } as Record<FgState, string>,
    why: {
      waiting: 'Kein Spielfenster im Vordergrund auf diesem Monitor (mindestens 640 × 360).',
      off: 'Zwischenbilder sind ausgeschaltet; das Bild wird nur nachgeschärft oder hochskaliert.',
      game_fast: (fps: number) => `Das Spiel liefert mehr als ${fps} FPS – Zwischenbilder brächten nichts.`,
      game_slow: 'Unter 22 FPS liegen die Bilder zu weit auseinander für saubere Zwischenbilder.',
      generating: 'Zu jedem Bild des Spiels kommen berechnete Zwischenbilder.',
      paused: (fps: number) => `Das Spiel erreicht die Bildrate selbst (über ${fps} FPS); das Overlay ist ausgeblendet.`,
    },
    gameFps: 'Spiel',
    outputFps: 'Ausgabe',
    rates: 'Bildraten',
    gpu: 'GPU-Zeit je Spielbild',
    resolution: 'Auflösung',
    monitor: 'Monitor',
    below: 'Zwischenbilder unter',
    vsync: 'Das Spiel scheint an VSync gebunden (ein Teiler der Bildwiederholrate). Schalte VSync im Spiel aus.',
    lastError: 'Letzter Fehler: ',
    settings: 'Einstellungen',
    fg2x: 'Zwischenbilder erzeugen',
    multiplier: 'Vervielfachung',
    x2: '2× (ein Zwischenbild)',
    x3: 'bis 3× (zwei Zwischenbilder bei langsamen Spielen)',
    upscale: 'Kleinere Spielfenster über den ganzen Monitor strecken',
    pause: 'Pausieren, wenn das Spiel schnell genug ist',
    sharpness: 'Schärfe',
    vibrance: 'Farbintensität',
    shadow: 'Schatten aufhellen',
    hud: 'FPS-Anzeige einblenden',
    hudGame: 'Spiel- und Ausgabe-FPS zeigen',
    corner: 'Ecke der Anzeige',
    corners: ['oben links', 'oben rechts', 'unten links', 'unten rechts'],
    scale: 'Größe der Anzeige',
    output: 'Monitor (0 = Hauptmonitor)',
    start: 'Starten',
    apply: 'Übernehmen',
    stop: 'Stoppen',
    working: 'Wird umgeschaltet …',
    failed: 'Die Frame-Generierung antwortet nicht: ',
    commandFailed: 'Nicht umgeschaltet: ',
  },
  en: {
    title: 'Frame generation',
    intro:
      'Computes in-between frames from the game’s last two frames and shows them in a click-through window over the game. Switch to the game after starting; Ctrl+Alt+G switches it on and off anywhere.',
    statusTitle: 'State',
    running: 'Running',
    stopped: 'Off',
    state: {
      waiting: 'Waiting for a game window',
      off: 'Picture enhancement only',
      game_fast: 'Game fast enough',
      game_slow: 'Game too slow',
      generating: 'Generating in-between frames',
      paused: 'Paused',
    } as Record<FgState, string>,
    why: {
      waiting: 'No game window (at least 640 × 360) in the foreground on this monitor.',
      off: 'In-between frames are off; the picture is only sharpened or upscaled.',
      game_fast: (fps: number) => `The game delivers more than ${fps} FPS – in-between frames would not help.`,
      game_slow: 'Below 22 FPS the frames lie too far apart for clean in-between frames.',
      generating: 'Every game frame is followed by computed in-between frames.',
      paused: (fps: number) => `The game reaches the rate by itself (above ${fps} FPS); the overlay is hidden.`,
    },
    gameFps: 'Game',
    outputFps: 'Output',
    rates: 'Frame rates',
    gpu: 'GPU time per game frame',
    resolution: 'Resolution',
    monitor: 'Monitor',
    below: 'In-between frames below',
    vsync: 'The game seems bound to VSync (a divisor of the refresh rate). Switch VSync off in the game.',
    lastError: 'Last error: ',
    settings: 'Settings',
    fg2x: 'Generate in-between frames',
    multiplier: 'Multiplier',
    x2: '2× (one in-between frame)',
    x3: 'up to 3× (two in-between frames for slow games)',
    upscale: 'Stretch smaller game windows over the whole monitor',
    pause: 'Pause while the game is fast enough',
    sharpness: 'Sharpness',
    vibrance: 'Vibrance',
    shadow: 'Lift shadows',
    hud: 'Show the FPS badge',
    hudGame: 'Show game and output FPS',
    corner: 'Badge corner',
    corners: ['top left', 'top right', 'bottom left', 'bottom right'],
    scale: 'Badge size',
    output: 'Monitor (0 = main monitor)',
    start: 'Start',
    apply: 'Apply',
    stop: 'Stop',
    working: 'Switching …',
    failed: 'Frame generation does not answer: ',
    commandFailed: 'Not switched: ',
  },
};

const STATE_KIND: Record<FgState, string> = { waiting: 'info', off: 'info', game_fast: 'warn', game_slow: 'warn', generating: 'on', paused: 'info' };

export function fgState(s: GpuFrameGenStatus): FgState {
  return (s.fg_state in STATE_KIND ? s.fg_state : 'waiting') as FgState;
}

/** Why the generator does what it does, for the state and the status. */
export function stateReason(s: GpuFrameGenStatus): string {
  const why = pick(texts).why;
  const state = fgState(s);
  if (state === 'game_fast') return why.game_fast(Math.round(s.generate_below_fps));
  if (state === 'paused') return why.paused(Math.round(s.generate_below_fps * 1.1));
  return why[state];
}

/** Two bars: the game's rate and what reaches the screen, on the monitor's scale. */
export function rateBars(s: GpuFrameGenStatus): HTMLElement {
  const tx = pick(texts);
  const top = Math.max(s.monitor_hz || 144, s.output_display_fps, s.captured_game_fps, 1);
  const bar = (label: string, value: number, cls: string) =>
    h(
      'div',
      { class: 'fg-bar', 'data-rate': cls },
      h('span', { class: 'fg-bar-label' }, label),
      h('span', { class: 'fg-bar-track' }, h('span', { class: `fg-bar-fill ${cls}`, style: `width: ${Math.min(100, (100 * value) / top).toFixed(1)}%` })),
      h('span', { class: 'fg-bar-value' }, formatNumber(value, 0, 'FPS')),
    );
  return h('div', { class: 'fg-bars', role: 'img', 'aria-label': tx.rates }, bar(tx.gameFps, s.captured_game_fps, 'game'), bar(tx.outputFps, s.output_display_fps, 'output'));
}

export interface FrameGenDeps {
  invoke?: Invoke;
  intervalMs?: number;
}

export function createFrameGenScreen(deps: FrameGenDeps = {}): Screen {
  const invoke = deps.invoke ?? realInvoke;
  let root: HTMLElement | null = null;
  let statusArea: HTMLElement | null = null;
  let formArea: HTMLElement | null = null;
  let status: GpuFrameGenStatus | null = null;
  let draft: GpuFrameGenConfig | null = null;
  let busy = false;
  let message: { text: string; error: boolean } | null = null;
  let readError: string | null = null;
  const poller = new Poller({ intervalMs: deps.intervalMs ?? 1000, tick: () => read() });

  async function read(): Promise<void> {
    try {
      status = await invoke<GpuFrameGenStatus>('get_gpu_framegen_status');
      readError = null;
      if (!draft) draft = { ...status.config };
    } catch (err) {
      readError = (err as Error).message;
    }
    renderStatus();
    if (formArea && !formArea.hasChildNodes()) renderForm();
  }

  function renderStatus(): void {
    if (!statusArea) return;
    const tx = pick(texts);
    if (!status) {
      statusArea.replaceChildren(panel(tx.statusTitle, readError ? statusLine(tx.failed + readError, true) : null));
      return;
    }
    const s = status;
    const state = fgState(s);
    statusArea.replaceChildren(
      panel(
        tx.statusTitle,
        h('p', { class: 'badges', 'data-fg-state': state }, badge(s.running ? tx.running : tx.stopped, s.running ? 'on' : ''), s.running ? badge(tx.state[state], STATE_KIND[state]) : null),
        h('p', { class: 'fg-status' }, twin(s, 'status_message')),
        s.running ? h('p', { class: 'note' }, stateReason(s)) : null,
        s.running ? rateBars(s) : null,
        facts([
          [tx.gpu, s.running ? formatNumber(s.gpu_shader_ms, 2, 'ms') : null],
          [tx.resolution, s.active_resolution === '—' ? DASH : s.active_resolution],
          [tx.monitor, s.monitor_hz > 0 ? formatNumber(s.monitor_hz, 0, 'Hz') : null],
          [tx.below, s.generate_below_fps > 0 ? formatNumber(s.generate_below_fps, 0, 'FPS') : null],
        ]),
        s.vsync_suspect ? statusLine(tx.vsync) : null,
        s.last_error ? statusLine(tx.lastError + s.last_error, true) : null,
        readError ? statusLine(tx.failed + readError, true) : null,
      ),
    );
  }

  function check(label: string, key: keyof GpuFrameGenConfig): HTMLElement {
    const box = h('input', { type: 'checkbox', name: key, checked: Boolean(draft![key]) });
    box.addEventListener('change', () => ((draft as unknown as Record<string, unknown>)[key] = box.checked));
    return h('label', { class: 'check' }, box, h('span', {}, label));
  }

  function slider(label: string, key: 'sharpness' | 'vibrance' | 'shadow_lift' | 'hud_scale', min: number, max: number): HTMLElement {
    const value = h('span', { class: 'fg-slider-value' }, formatNumber(draft![key], 2));
    const input = h('input', { type: 'range', name: key, min, max, step: 0.01, value: draft![key] });
    input.addEventListener('input', () => {
      draft![key] = Number(input.value);
      value.textContent = formatNumber(draft![key], 2);
    });
    return h('label', { class: 'field' }, h('span', {}, label), input, value);
  }

  function select(label: string, key: 'frame_gen_multiplier' | 'hud_corner', options: [number, string][]): HTMLElement {
    const sel = h('select', { name: key });
    for (const [v, text] of options) sel.append(h('option', { value: v, selected: draft![key] === v }, text));
    sel.addEventListener('change', () => (draft![key] = Number(sel.value)));
    return h('label', { class: 'field' }, h('span', {}, label), sel);
  }

  function renderForm(): void {
    if (!formArea || !draft) return;
    const tx = pick(texts);
    const running = status?.running ?? false;
    const output = h('input', { type: 'number', name: 'target_output_index', min: 0, max: 7, step: 1, value: draft.target_output_index });
    output.addEventListener('change', () => {
      const v = Math.round(Number(output.value));
      draft!.target_output_index = Number.isFinite(v) ? Math.min(7, Math.max(0, v)) : 0;
      output.value = String(draft!.target_output_index);
    });
    const go = h('button', { type: 'button', class: 'primary', 'data-action': 'start', disabled: busy }, busy ? tx.working : running ? tx.apply : tx.start);
    go.addEventListener('click', () => void apply());
    const stop = h('button', { type: 'button', 'data-action': 'stop', disabled: busy || !running }, tx.stop);
    stop.addEventListener('click', () => void halt());
    formArea.replaceChildren(
      panel(
        tx.settings,
        h('p', { class: 'note' }, tx.intro),
        h(
          'div',
          { class: 'fg-form' },
          check(tx.fg2x, 'frame_gen_2x'),
          select(tx.multiplier, 'frame_gen_multiplier', [
            [2, tx.x2],
            [3, tx.x3],
          ]),
          check(tx.pause, 'pause_when_not_needed'),
          check(tx.upscale, 'upscale_active_window'),
          slider(tx.sharpness, 'sharpness', 0, 1),
          slider(tx.vibrance, 'vibrance', 0, 0.6),
          slider(tx.shadow, 'shadow_lift', 0, 0.6),
          check(tx.hud, 'show_fps_hud'),
          check(tx.hudGame, 'hud_show_game_fps'),
          select(
            tx.corner,
            'hud_corner',
            tx.corners.map((c, i) => [i, c] as [number, string]),
          ),
          slider(tx.scale, 'hud_scale', 0.75, 2),
          h('label', { class: 'field' }, h('span', {}, tx.output), output),
        ),
        h('div', { class: 'actions' }, go, stop),
        message ? statusLine(message.error ? tx.commandFailed + message.text : message.text, message.error) : null,
      ),
    );
  }

  async function run(call: () => Promise<GpuFrameGenStatus>): Promise<void> {
    if (busy) return;
    busy = true;
    message = null;
    renderForm();
    try {
      status = await call();
      draft = { ...status.config, enabled: draft?.enabled ?? false };
    } catch (err) {
      message = { text: (err as Error).message, error: true };
    } finally {
      busy = false;
    }
    renderStatus();
    renderForm();
  }

  const apply = () => run(() => invoke<GpuFrameGenStatus>('update_gpu_framegen', { config: { ...draft!, enabled: true } }));
  const halt = () => run(() => invoke<GpuFrameGenStatus>('stop_gpu_framegen'));

  return {
    id: 'framegen',
    get label() {
      return pick(texts).title;
    },
    mount(el) {
      root = el;
      statusArea = h('div', {});
      formArea = h('div', {});
      draft = null;
      root.replaceChildren(h('div', { class: 'screen-head' }, h('h1', {}, pick(texts).title)), h('div', { class: 'cards fg-cards' }, statusArea, formArea));
      poller.start();
    },
    unmount() {
      poller.stop();
      root = statusArea = formArea = null;
    },
    refresh() {
      draft = null;
      if (formArea) formArea.replaceChildren();
      poller.poke();
    },
  };
}
