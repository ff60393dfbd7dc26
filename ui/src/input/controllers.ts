// The game controllers: each with its USB link and polling-rate override state, the
// live report rate and jitter of the last half minute as charts, and the sticks as
// plots with their resting drift and the recommended dead zone.
import { h } from '../dom';
import { pick, twin } from '../i18n';
import { invoke as realInvoke } from '../ipc';
import { badge, facts, panel, statusLine } from '../widgets';

type Invoke = typeof realInvoke;

export interface ControllerLiveEntry {
  id: string;
  name: string;
  vendor_id: number;
  product_id: number;
  backend: string;
  transport: string;
  connected: boolean;
  usb_parent_instance_id: string | null;
  usb_child_hid_instance_id: string | null;
  usb_high_speed: boolean;
  max_overclock_hz: number;
  active_usb_b_interval: number;
  active_usb_theoretical_hz: number;
  overclock_supported: boolean;
  native_high_hz: boolean;
  overclock_note: string;
  overclock_note_en?: string;
  filter_active: boolean;
  configured_b_interval: number;
  configured_target_hz: number;
  live_hz: number;
  peak_hz: number;
  avg_interval_ms: number;
  jitter_ms: number;
  left_stick_x: number;
  left_stick_y: number;
  right_stick_x: number;
  right_stick_y: number;
  left_trigger: number;
  right_trigger: number;
  max_left_drift_pct: number;
  max_right_drift_pct: number;
  recommended_deadzone_pct: number;
}

export interface ControllerLiveSnapshot {
  driver_installed: boolean;
  driver_signed_nopatch: boolean;
  is_elevated_admin: boolean;
  controllers: ControllerLiveEntry[];
  active_controller_id: string | null;
  status_message: string;
  status_message_en?: string;
}

export const controllerTexts = {
  de: {
    title: 'Controller',
    none: 'Kein Controller gefunden. Schließ einen Controller per USB-Kabel an und suche erneut.',
    rescan: 'Neu suchen',
    reset: 'Drift und Spitze zurücksetzen',
    liveHz: 'Abfragerate live',
    peakHz: 'Spitze',
    interval: 'Mittleres Intervall',
    jitter: 'Jitter',
    link: 'Verbindung',
    usbLink: 'USB-Abfrage laut Hub',
    filter: 'Polling-Filter',
    filterOn: (hz: number) => `aktiv (${hz} Hz)`,
    filterOff: 'nicht aktiv',
    drift: 'Drift links / rechts',
    deadzone: 'Empfohlene Deadzone',
    disconnected: 'getrennt',
    connected: 'verbunden',
    rateChart: 'Abfragerate (Hz)',
    jitterChart: 'Jitter (ms)',
    left: 'Linker Stick',
    right: 'Rechter Stick',
    rate: 'Polling-Rate',
    factory: 'Standard (ab Werk)',
    setRate: 'Übernehmen',
    working: 'Wird ausgeführt …',
    failed: 'Fehlgeschlagen: ',
    driver: 'Filtertreiber',
    driverOk: 'installiert, Prüfsumme stimmt',
    driverOther: 'installiert, unbekannte Datei',
    driverNone: 'nicht installiert',
  },
  en: {
    title: 'Controllers',
    none: 'No controller found. Connect a controller with a USB cable and search again.',
    rescan: 'Search again',
    reset: 'Reset drift and peak',
    liveHz: 'Live polling rate',
    peakHz: 'Peak',
    interval: 'Mean interval',
    jitter: 'Jitter',
    link: 'Connection',
    usbLink: 'USB polling as the hub reports it',
    filter: 'Polling filter',
    filterOn: (hz: number) => `active (${hz} Hz)`,
    filterOff: 'not active',
    drift: 'Drift left / right',
    deadzone: 'Recommended dead zone',
    disconnected: 'disconnected',
    connected: 'connected',
    rateChart: 'Polling rate (Hz)',
    jitterChart: 'Jitter (ms)',
    left: 'Left stick',
    right: 'Right stick',
    rate: 'Polling rate',
    factory: 'Default (factory)',
    setRate: 'Apply',
    working: 'Working …',
    failed: 'Failed: ',
    driver: 'Filter driver',
    driverOk: 'installed, checksum matches',
    driverOther: 'installed, unknown file',
    driverNone: 'not installed',
  },
};

const HISTORY = 120;
const RATES_HIGH = [125, 250, 500, 1000, 2000, 4000, 8000];
const RATES_FULL = [125, 250, 500, 1000];
const SVG = 'http://www.w3.org/2000/svg';

function svg(tag: string, attrs: Record<string, string>, ...children: Element[]): SVGElement {
  const el = document.createElementNS(SVG, tag);
  for (const [k, v] of Object.entries(attrs)) el.setAttribute(k, v);
  el.append(...children);
  return el;
}

/** A line chart of the recent values, scaled to its largest value. */
export function sparkline(values: number[], label: string, unit: string): HTMLElement {
  const w = 320;
  const hgt = 90;
  const max = Math.max(1e-9, ...values);
  const points = values.map((v, i) => `${((i / Math.max(1, HISTORY - 1)) * w).toFixed(1)},${(hgt - (v / max) * (hgt - 6) - 3).toFixed(1)}`);
  const last = values.length ? values[values.length - 1] : 0;
  const chart = svg(
    'svg',
    { viewBox: `0 0 ${w} ${hgt}`, class: 'ctrl-chart', role: 'img', 'aria-label': label },
    svg('rect', { x: '0', y: '0', width: String(w), height: String(hgt), class: 'ctrl-chart-bg' }),
    svg('polyline', { points: points.join(' '), class: 'ctrl-chart-line' }),
  );
  return h('figure', { class: 'ctrl-figure' }, chart as unknown as HTMLElement, h('figcaption', {}, `${label}: ${formatFigure(last)} ${unit}`));
}

function formatFigure(v: number): string {
  return v >= 100 ? Math.round(v).toString() : v.toFixed(3);
}

/** A stick's position in its circle, with the dead zone as an inner ring. */
export function stickPlot(x: number, y: number, deadzonePct: number, label: string): HTMLElement {
  const r = 50;
  const cx = 60;
  const cy = 60;
  const plot = svg(
    'svg',
    { viewBox: '0 0 120 120', class: 'ctrl-stick', role: 'img', 'aria-label': `${label}: ${x.toFixed(2)}, ${y.toFixed(2)}` },
    svg('circle', { cx: String(cx), cy: String(cy), r: String(r), class: 'ctrl-stick-ring' }),
    svg('circle', { cx: String(cx), cy: String(cy), r: String((r * deadzonePct) / 100), class: 'ctrl-stick-dead' }),
    svg('circle', { cx: (cx + x * r).toFixed(1), cy: (cy + y * r).toFixed(1), r: '5', class: 'ctrl-stick-dot' }),
  );
  return h('figure', { class: 'ctrl-figure' }, plot as unknown as HTMLElement, h('figcaption', {}, label));
}

export interface ControllerViewDeps {
  invoke: Invoke;
  pollMs?: number;
}

export function createControllerView(deps: ControllerViewDeps) {
  const { invoke } = deps;
  const pollMs = deps.pollMs ?? 250;
  let snapshot: ControllerLiveSnapshot | null = null;
  let message: [string, boolean] | null = null;
  let timer: ReturnType<typeof setInterval> | null = null;
  let busy = false;
  // Drawn in place at every poll; the rate a player picked survives the redraw.
  const container = h('div', { class: 'ctrl-view' });
  const picked = new Map<string, string>();
  const onChange = () => container.replaceChildren(content());
  const rates = new Map<string, number[]>();
  const jitters = new Map<string, number[]>();

  function remember(map: Map<string, number[]>, id: string, v: number) {
    const list = map.get(id) ?? [];
    list.push(v);
    if (list.length > HISTORY) list.shift();
    map.set(id, list);
  }

  function take(s: ControllerLiveSnapshot) {
    snapshot = s;
    for (const c of s.controllers)
      if (c.connected) {
        remember(rates, c.id, c.live_hz);
        remember(jitters, c.id, c.jitter_ms);
      }
  }

  async function poll() {
    try {
      take(await invoke<ControllerLiveSnapshot>('get_controller_live_snapshot'));
    } catch (err) {
      message = [pick(controllerTexts).failed + (err as Error).message, true];
    }
    onChange();
  }

  async function run(call: () => Promise<ControllerLiveSnapshot>) {
    if (busy) return;
    busy = true;
    message = [pick(controllerTexts).working, false];
    onChange();
    try {
      take(await call());
      message = null;
    } catch (err) {
      message = [pick(controllerTexts).failed + (err as Error).message, true];
    } finally {
      busy = false;
      onChange();
    }
  }

  function rateControl(c: ControllerLiveEntry): HTMLElement | null {
    const tx = pick(controllerTexts);
    if (!c.usb_parent_instance_id || !c.overclock_supported) return null;
    const choices = (c.usb_high_speed ? RATES_HIGH : RATES_FULL).filter((r) => r <= c.max_overclock_hz);
    const select = h(
      'select',
      { 'data-field': 'rate', 'aria-label': tx.rate, onchange: (e: Event) => picked.set(c.id, (e.target as HTMLSelectElement).value) },
      h('option', { value: '0' }, tx.factory),
      ...choices.map((r) => h('option', { value: String(r) }, `${r} Hz`)),
    );
    (select as HTMLSelectElement).value = picked.get(c.id) ?? String(c.filter_active ? c.configured_target_hz : 0);
    const apply = h(
      'button',
      {
        type: 'button',
        'data-action': 'set-rate',
        onclick: () =>
          void run(() =>
            invoke<ControllerLiveSnapshot>('set_controller_polling_rate', {
              usbInstanceId: c.usb_parent_instance_id,
              usbChildHidInstanceId: c.usb_child_hid_instance_id ?? undefined,
              usbHighSpeed: c.usb_high_speed,
              targetHz: Number((select as HTMLSelectElement).value),
            }),
          ),
      },
      tx.setRate,
    );
    return h('div', { class: 'actions' }, h('label', {}, tx.rate, ' ', select), apply);
  }

  function card(c: ControllerLiveEntry): HTMLElement {
    const tx = pick(controllerTexts);
    const rows: [string, Node | string | null][] = [
      [tx.link, `${c.transport} · ${c.backend}${c.usb_high_speed ? ' · USB 2.0 High-Speed' : ''}`],
      [tx.liveHz, c.connected ? `${c.live_hz} Hz` : tx.disconnected],
      [tx.peakHz, `${c.peak_hz} Hz`],
      [tx.interval, `${c.avg_interval_ms.toFixed(3)} ms`],
      [tx.jitter, `${c.jitter_ms.toFixed(3)} ms`],
      [tx.usbLink, c.active_usb_theoretical_hz ? `${c.active_usb_theoretical_hz} Hz (bInterval ${c.active_usb_b_interval})` : '—'],
      [tx.filter, c.filter_active ? tx.filterOn(c.configured_target_hz) : tx.filterOff],
      [tx.drift, `${c.max_left_drift_pct.toFixed(1)} % / ${c.max_right_drift_pct.toFixed(1)} %`],
      [tx.deadzone, `${c.recommended_deadzone_pct} %`],
    ];
    const charts = c.connected
      ? h('div', { class: 'ctrl-charts' }, sparkline(rates.get(c.id) ?? [], tx.rateChart, 'Hz'), sparkline(jitters.get(c.id) ?? [], tx.jitterChart, 'ms'))
      : null;
    const sticks = c.connected
      ? h(
          'div',
          { class: 'ctrl-sticks' },
          stickPlot(c.left_stick_x, c.left_stick_y, c.recommended_deadzone_pct, tx.left),
          stickPlot(c.right_stick_x, c.right_stick_y, c.recommended_deadzone_pct, tx.right),
        )
      : null;
    return h(
      'article',
      { class: 'ctrl-card', 'data-controller': c.id },
      h('h3', {}, c.name, ' ', badge(c.connected ? tx.connected : tx.disconnected, c.connected ? 'on' : 'warn')),
      h('p', { class: 'hint' }, twin(c, 'overclock_note')),
      facts(rows),
      charts,
      sticks,
      rateControl(c),
    );
  }

  function content(): HTMLElement {
    const tx = pick(controllerTexts);
    const s = snapshot;
    const line = statusLine(message ? message[0] : s ? twin(s, 'status_message') : '', message?.[1] ?? false);
    const driver = s ? (s.driver_installed ? (s.driver_signed_nopatch ? tx.driverOk : tx.driverOther) : tx.driverNone) : null;
    const actions = h(
      'div',
      { class: 'actions' },
      h('button', { type: 'button', 'data-action': 'rescan', onclick: () => void run(() => invoke<ControllerLiveSnapshot>('rescan_controllers')) }, tx.rescan),
      h('button', { type: 'button', 'data-action': 'reset-drift', onclick: () => void run(() => invoke<ControllerLiveSnapshot>('reset_controller_drift_peaks')) }, tx.reset),
    );
    const list = s && s.controllers.length ? s.controllers.map(card) : [h('p', { class: 'hint' }, tx.none)];
    return panel(tx.title, line, facts([[tx.driver, driver]]), actions, ...list);
  }

  return {
    element(): HTMLElement {
      container.replaceChildren(content());
      return container;
    },
    start() {
      void poll();
      timer = setInterval(() => void poll(), pollMs);
    },
    stop() {
      if (timer) clearInterval(timer);
      timer = null;
    },
  };
}
