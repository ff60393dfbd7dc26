// The latency screen: the system timer, the display's refresh timing, the windowed
// flip-model upgrade with its switch, the other latency settings of Windows and the
// audit's advice.
import { h } from './dom';
import { formatNumber } from './format';
import { pick, twinLines } from './i18n';
import { invoke as realInvoke } from './ipc';
import type { Screen } from './screens';
import type { LatencyAudit } from './types';
import { badge, facts, panel, statusLine } from './widgets';

type Invoke = typeof realInvoke;

const texts = {
  de: {
    title: 'Latenz-Audit',
    loading: 'Latenz-Einstellungen werden gelesen …',
    failed: 'Das Latenz-Audit kann nicht gelesen werden: ',
    measured: (time: string) => `Gemessen um ${time}`,
    again: 'Neu messen',
    timerTitle: 'System-Timer',
    timerNow: 'Aktuelle Periode',
    timerRange: 'Möglich (fein … grob)',
    timerTurbo: 'Turbo hält 0,5 ms',
    timerScale: 'Periode auf der Skala von fein (links) bis grob (rechts)',
    refreshTitle: 'Bildschirm',
    refreshRate: 'Bildwiederholrate (DWM)',
    refreshInterval: 'Zeit pro Bild',
    flipTitle: 'Flip-Modell für Fensterspiele',
    flipExplain:
      'Windows stellt Spiele im Fenster- und Randlos-Modus auf das Flip-Modell um: weniger Eingabeverzögerung durch den Desktop-Compositor. Andere Einträge der DirectX-Einstellungen bleiben erhalten.',
    flipOn: 'Eingeschaltet',
    flipOff: 'Ausgeschaltet',
    switchOn: 'Einschalten',
    switchOff: 'Ausschalten',
    switching: 'Wird umgeschaltet …',
    switchFailed: 'Umschalten fehlgeschlagen: ',
    switchedOn: 'Flip-Modell-Upgrade eingeschaltet.',
    switchedOff: 'Flip-Modell-Upgrade ausgeschaltet.',
    otherTitle: 'Weitere Einstellungen',
    hags: 'Hardwarebeschleunigte GPU-Planung (HAGS)',
    gameMode: 'Windows-Spielmodus',
    msi: 'GPU-Interrupts als MSI',
    msiUnknown: 'nicht gefunden',
    admin: 'Als Administrator gestartet',
    on: 'an',
    off: 'aus',
    yes: 'ja',
    no: 'nein',
    adviceTitle: 'Empfehlungen',
  },
  en: {
    title: 'Latency audit',
    loading: 'Reading the latency settings …',
    failed: 'The latency audit cannot be read: ',
    measured: (time: string) => `Measured at ${time}`,
    again: 'Measure again',
    timerTitle: 'System timer',
    timerNow: 'Current period',
    timerRange: 'Possible (fine … coarse)',
    timerTurbo: 'Turbo holds 0.5 ms',
    timerScale: 'Period on the scale from fine (left) to coarse (right)',
    refreshTitle: 'Display',
    refreshRate: 'Refresh rate (DWM)',
    refreshInterval: 'Time per frame',
    flipTitle: 'Flip model for windowed games',
    flipExplain:
      'Windows switches games in windowed and borderless mode to the flip model: less input delay from the desktop compositor. The other entries of the DirectX settings are kept.',
    flipOn: 'On',
    flipOff: 'Off',
    switchOn: 'Switch on',
    switchOff: 'Switch off',
    switching: 'Switching …',
    switchFailed: 'Switching failed: ',
    switchedOn: 'Flip-model upgrade switched on.',
    switchedOff: 'Flip-model upgrade switched off.',
    otherTitle: 'Other settings',
    hags: 'Hardware-accelerated GPU scheduling (HAGS)',
    gameMode: 'Windows Game Mode',
    msi: 'GPU interrupts as MSI',
    msiUnknown: 'not found',
    admin: 'Running as administrator',
    on: 'on',
    off: 'off',
    yes: 'yes',
    no: 'no',
    adviceTitle: 'Advice',
  },
};

export interface LatencyDeps {
  invoke?: Invoke;
  now?: () => Date;
}

/** Where the period lies between the finest and the coarsest, on a log scale (0–100). */
export function timerPosition(a: Pick<LatencyAudit, 'timer_min_ms' | 'timer_max_ms' | 'timer_current_ms'>): number {
  const fine = Math.log(a.timer_max_ms);
  const coarse = Math.log(a.timer_min_ms);
  if (!(coarse > fine) || !(a.timer_current_ms > 0)) return 100;
  const p = ((Math.log(a.timer_current_ms) - fine) / (coarse - fine)) * 100;
  return Math.min(100, Math.max(0, p));
}

function ms(value: number): string {
  return formatNumber(value, 3, 'ms');
}

function state(on: boolean, onText: string, offText: string, good = true): HTMLElement {
  return badge(on ? onText : offText, on === good ? 'on' : 'warn');
}

function timerPanel(a: LatencyAudit): HTMLElement {
  const tx = pick(texts);
  const pos = timerPosition(a);
  const gauge = h(
    'div',
    { class: 'gauge', role: 'img', 'aria-label': `${tx.timerScale}: ${ms(a.timer_current_ms)}`, title: tx.timerScale },
    h('div', { class: 'gauge-fill', style: `width: ${pos.toFixed(1)}%` }),
  );
  return panel(
    tx.timerTitle,
    h('div', { class: 'headline' }, ms(a.timer_current_ms), ' ', a.timer_boost_active ? badge(tx.timerTurbo, 'on') : null),
    gauge,
    h('div', { class: 'gauge-scale muted' }, h('span', {}, ms(a.timer_max_ms)), h('span', {}, ms(a.timer_min_ms))),
    facts([
      [tx.timerNow, ms(a.timer_current_ms)],
      [tx.timerRange, `${ms(a.timer_max_ms)} … ${ms(a.timer_min_ms)}`],
    ]),
  );
}

function refreshPanel(a: LatencyAudit): HTMLElement {
  const tx = pick(texts);
  return panel(
    tx.refreshTitle,
    h('div', { class: 'headline' }, formatNumber(a.display_refresh_hz, 0, 'Hz')),
    facts([
      [tx.refreshRate, formatNumber(a.display_refresh_hz, 2, 'Hz')],
      [tx.refreshInterval, formatNumber(a.dwm_composition_interval_ms, 2, 'ms')],
    ]),
  );
}

function otherPanel(a: LatencyAudit): HTMLElement {
  const tx = pick(texts);
  return panel(
    tx.otherTitle,
    facts([
      [tx.hags, state(a.hags_enabled, tx.on, tx.off)],
      [tx.gameMode, state(a.game_mode_enabled, tx.on, tx.off)],
      [tx.msi, a.gpu_msi_mode_enabled === null ? badge(tx.msiUnknown) : state(a.gpu_msi_mode_enabled, tx.on, tx.off)],
      [tx.admin, state(a.is_elevated_admin, tx.yes, tx.no)],
    ]),
  );
}

export function createLatencyScreen(deps: LatencyDeps = {}): Screen {
  const invoke = deps.invoke ?? realInvoke;
  const now = deps.now ?? (() => new Date());
  let root: HTMLElement | null = null;
  let status: HTMLElement | null = null;
  let body: HTMLElement | null = null;
  let flipNote: HTMLElement | null = null;
  let busy = false;

  function clock(): string {
    return now().toLocaleTimeString(pick({ de: 'de-DE', en: 'en-GB' }));
  }

  function flipPanel(a: LatencyAudit): HTMLElement {
    const tx = pick(texts);
    const on = a.windowed_flip_upgrade_enabled;
    const button = h('button', { type: 'button', class: on ? '' : 'primary' }, on ? tx.switchOff : tx.switchOn);
    button.addEventListener('click', () => void toggle(!on, button));
    flipNote = h('div', {});
    return panel(
      tx.flipTitle,
      h('p', {}, state(on, tx.flipOn, tx.flipOff)),
      h('p', { class: 'note' }, tx.flipExplain),
      h('div', { class: 'actions' }, button),
      flipNote,
    );
  }

  function show(a: LatencyAudit, note?: HTMLElement): void {
    if (!body || !status) return;
    const tx = pick(texts);
    status.replaceChildren(statusLine(tx.measured(clock())));
    body.replaceChildren(
      h('div', { class: 'cards' }, timerPanel(a), refreshPanel(a)),
      flipPanel(a),
      otherPanel(a),
      panel(tx.adviceTitle, h('ul', { class: 'advice' }, ...twinLines(a.recommendations, a.recommendations_en).map((r) => h('li', {}, r)))),
    );
    if (note) flipNote?.replaceChildren(note);
  }

  async function measure(): Promise<void> {
    if (!status) return;
    const tx = pick(texts);
    status.replaceChildren(statusLine(tx.loading));
    try {
      show(await invoke<LatencyAudit>('get_latency_audit'));
    } catch (err) {
      status?.replaceChildren(statusLine(tx.failed + (err as Error).message, true));
    }
  }

  async function toggle(enable: boolean, button: HTMLButtonElement): Promise<void> {
    if (busy) return;
    const tx = pick(texts);
    busy = true;
    button.disabled = true;
    button.textContent = tx.switching;
    try {
      const a = await invoke<LatencyAudit>('toggle_windowed_flip_upgrade', { enable });
      show(a, statusLine(enable ? tx.switchedOn : tx.switchedOff));
    } catch (err) {
      button.disabled = false;
      button.textContent = enable ? tx.switchOn : tx.switchOff;
      flipNote?.replaceChildren(statusLine(tx.switchFailed + (err as Error).message, true));
    } finally {
      busy = false;
    }
  }

  return {
    id: 'latency',
    get label() {
      return pick(texts).title;
    },
    mount(el) {
      const tx = pick(texts);
      root = el;
      const again = h('button', { type: 'button' }, tx.again);
      again.addEventListener('click', () => void measure());
      status = h('div', {});
      body = h('div', { class: 'panels' });
      root.replaceChildren(h('div', { class: 'screen-head' }, h('h1', {}, tx.title), status, again), body);
      void measure();
    },
    unmount() {
      root = status = body = flipNote = null;
    },
    refresh() {
      void measure();
    },
  };
}
