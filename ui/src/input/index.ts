// Input devices: how well the Windows input path is tuned (mouse, keyboard, USB
// power saving, Game DVR, driver queues), the USB and interrupt tuning of graphics
// cards and USB controllers, each with apply and restore; then the game
// controllers with their live report rate, jitter and sticks.
import { h } from '../dom';
import { pick, twin, twinLines } from '../i18n';
import { invoke as realInvoke } from '../ipc';
import type { Screen } from '../screens';
import { badge, facts, panel, statusLine } from '../widgets';
import { controllerTexts, createControllerView, type ControllerLiveSnapshot } from './controllers';

type Invoke = typeof realInvoke;

export interface ConnectedController {
  slot_index: number;
  name: string;
  backend: string;
  connected: boolean;
  left_stick_x: number;
  left_stick_y: number;
  right_stick_x: number;
  right_stick_y: number;
  left_trigger: number;
  right_trigger: number;
}

export interface InputTuningAudit {
  mouse_accel_disabled: boolean | null;
  mouse_speed_1_to_20: number | null;
  mouse_speed_optimal_6_of_11: boolean;
  mouse_queue_size: number | null;
  keyboard_queue_size: number | null;
  usb_selective_suspend_ac_disabled: boolean | null;
  usb_selective_suspend_dc_disabled: boolean | null;
  game_dvr_disabled: boolean;
  is_elevated_admin: boolean;
  connected_controllers: ConnectedController[];
  hid_game_device_count: number;
  score_pct: number;
  recommendations: string[];
  /** The same lines in English, by place. */
  recommendations_en?: string[];
}

export interface UsbIrqAudit {
  gpu_count: number;
  gpu_high_prio_count: number;
  xhci_count: number;
  xhci_high_prio_count: number;
  usb_root_hub_count: number;
  usb_root_hub_zero_sleep_count: number;
  all_optimized: boolean;
  is_elevated_admin: boolean;
  summary: string;
  summary_en?: string;
}

const texts = {
  de: {
    title: 'Eingabegeräte',
    loading: 'Eingabeeinstellungen werden gelesen …',
    audit: 'Eingabe-Check',
    score: 'Bewertung',
    accel: 'Mausbeschleunigung',
    speed: 'Zeigergeschwindigkeit',
    suspendAc: 'USB-Energiesparen (Netz)',
    suspendDc: 'USB-Energiesparen (Akku)',
    dvr: 'Game DVR / Hintergrundaufnahme',
    mouseQueue: 'Maus-Warteschlange',
    keyboardQueue: 'Tastatur-Warteschlange',
    pads: 'XInput-Controller',
    hidCount: 'HID-Spielgeräte',
    off: 'aus',
    on: 'an',
    unknown: 'unbekannt',
    allFixes: 'Alle Eingabe-Fixes anwenden',
    accelOff: 'Beschleunigung aus',
    speed10: 'Geschwindigkeit 10/20',
    suspendOff: 'USB-Energiesparen aus',
    dvrOff: 'Game DVR aus',
    queues: 'Warteschlangen 24 (Admin)',
    noGaps: 'Alles eingestellt — keine Empfehlungen.',
    usbIrq: 'USB- und Interrupt-Tuning',
    gpus: 'Grafikkarten mit hoher Priorität',
    xhcis: 'USB-Controller mit hoher Priorität',
    hubs: 'Root-Hubs ohne Energiesparen',
    apply: 'Einstellen',
    restore: 'Zurücksetzen',
    needsAdmin: 'Benötigt Administratorrechte.',
    working: 'Wird ausgeführt …',
    done: 'Fertig.',
    failed: 'Fehlgeschlagen: ',
    restartHint: 'USB- und Interrupt-Werte wirken, wenn Windows die Geräte neu startet (spätestens nach einem Neustart).',
  },
  en: {
    title: 'Input devices',
    loading: 'Reading the input settings …',
    audit: 'Input check',
    score: 'Score',
    accel: 'Mouse acceleration',
    speed: 'Pointer speed',
    suspendAc: 'USB power saving (mains)',
    suspendDc: 'USB power saving (battery)',
    dvr: 'Game DVR / background recording',
    mouseQueue: 'Mouse queue',
    keyboardQueue: 'Keyboard queue',
    pads: 'XInput controllers',
    hidCount: 'HID game devices',
    off: 'off',
    on: 'on',
    unknown: 'unknown',
    allFixes: 'Apply all input fixes',
    accelOff: 'Acceleration off',
    speed10: 'Speed 10/20',
    suspendOff: 'USB power saving off',
    dvrOff: 'Game DVR off',
    queues: 'Queues 24 (admin)',
    noGaps: 'Everything tuned — no recommendations.',
    usbIrq: 'USB and interrupt tuning',
    gpus: 'Graphics cards at high priority',
    xhcis: 'USB controllers at high priority',
    hubs: 'Root hubs without power saving',
    apply: 'Tune',
    restore: 'Restore',
    needsAdmin: 'Needs administrator rights.',
    working: 'Working …',
    done: 'Done.',
    failed: 'Failed: ',
    restartHint: 'USB and interrupt values take effect when Windows restarts the devices (at the latest after a reboot).',
  },
};

export interface InputDeps {
  invoke?: Invoke;
  /** The live view's polling period in milliseconds. */
  pollMs?: number;
}

export function createInputScreen(deps: InputDeps = {}): Screen {
  const invoke = deps.invoke ?? realInvoke;
  let root: HTMLElement | null = null;
  let audit: InputTuningAudit | null = null;
  let usb: UsbIrqAudit | null = null;
  let auditLine: HTMLParagraphElement | null = null;
  let usbLine: HTMLParagraphElement | null = null;
  let auditMessage: [string, boolean] | null = null;
  let usbMessage: [string, boolean] | null = null;
  let busy = false;
  const controllers = createControllerView({ invoke, pollMs: deps.pollMs });

  // Off is what a player wants for acceleration, power saving and Game DVR.
  const state = (good: boolean | null, goodText: string, badText: string) => {
    const tx = pick(texts);
    if (good === null) return badge(tx.unknown, 'warn');
    return badge(good ? goodText : badText, good ? 'on' : 'warn');
  };

  function auditPanel(): HTMLElement {
    const tx = pick(texts);
    const a = audit;
    auditLine = statusLine(auditMessage ? auditMessage[0] : a ? '' : tx.loading, auditMessage?.[1] ?? false);
    if (!a) return panel(tx.audit, auditLine);
    const num = (v: number | null) => (v === null ? tx.unknown : String(v));
    const rows: [string, Node | string | null][] = [
      [tx.accel, state(a.mouse_accel_disabled, tx.off, tx.on)],
      [tx.speed, a.mouse_speed_1_to_20 === null ? badge(tx.unknown, 'warn') : badge(`${a.mouse_speed_1_to_20}/20`, a.mouse_speed_optimal_6_of_11 ? 'on' : 'warn')],
      [tx.suspendAc, state(a.usb_selective_suspend_ac_disabled, tx.off, tx.on)],
      [tx.suspendDc, state(a.usb_selective_suspend_dc_disabled, tx.off, tx.on)],
      [tx.dvr, state(a.game_dvr_disabled, tx.off, tx.on)],
      [tx.mouseQueue, num(a.mouse_queue_size)],
      [tx.keyboardQueue, num(a.keyboard_queue_size)],
      [tx.pads, a.connected_controllers.length ? a.connected_controllers.map((c) => c.name).join(', ') : '—'],
      [tx.hidCount, String(a.hid_game_device_count)],
    ];
    const meter = h(
      'div',
      { class: 'input-score', role: 'meter', 'aria-valuemin': '0', 'aria-valuemax': '100', 'aria-valuenow': String(a.score_pct) },
      h('div', { class: 'input-score-bar', style: `width: ${a.score_pct}%` }),
      h('span', {}, `${tx.score}: ${a.score_pct} %`),
    );
    const recs = a.recommendations.length
      ? h('ul', { class: 'input-recommendations' }, ...twinLines(a.recommendations, a.recommendations_en).map((r) => h('li', {}, r)))
      : h('p', { class: 'hint' }, tx.noGaps);
    const button = (action: string, label: string, run: () => Promise<InputTuningAudit>) =>
      h('button', { type: 'button', 'data-action': action, onclick: () => void runAudit(run) }, label);
    const actions = h(
      'div',
      { class: 'actions' },
      button('input-all', tx.allFixes, () => invoke<InputTuningAudit>('apply_all_input_fixes')),
      button('accel-off', tx.accelOff, () => invoke<InputTuningAudit>('set_mouse_accel_off', { disable: true })),
      button('speed-10', tx.speed10, () => invoke<InputTuningAudit>('set_mouse_speed_optimal')),
      button('suspend-off', tx.suspendOff, () => invoke<InputTuningAudit>('disable_usb_suspend')),
      button('dvr-off', tx.dvrOff, () => invoke<InputTuningAudit>('set_game_dvr_off', { disable: true })),
      button('queues', tx.queues, () => invoke<InputTuningAudit>('optimize_input_queues_admin')),
    );
    return panel(tx.audit, meter, auditLine, facts(rows), recs, actions);
  }

  function usbPanel(): HTMLElement {
    const tx = pick(texts);
    const a = usb;
    usbLine = statusLine(usbMessage ? usbMessage[0] : a ? twin(a, 'summary') : tx.loading, usbMessage?.[1] ?? false);
    if (!a) return panel(tx.usbIrq, usbLine);
    const rows: [string, Node | string | null][] = [
      [tx.gpus, `${a.gpu_high_prio_count}/${a.gpu_count}`],
      [tx.xhcis, `${a.xhci_high_prio_count}/${a.xhci_count}`],
      [tx.hubs, `${a.usb_root_hub_zero_sleep_count}/${a.usb_root_hub_count}`],
    ];
    const actions = h(
      'div',
      { class: 'actions' },
      h('button', { type: 'button', 'data-action': 'usb-apply', onclick: () => void runUsb(() => invoke<UsbIrqAudit>('apply_usb_irq_tuning')) }, tx.apply),
      h('button', { type: 'button', 'data-action': 'usb-restore', onclick: () => void runUsb(() => invoke<UsbIrqAudit>('restore_usb_irq_tuning')) }, tx.restore),
    );
    return panel(
      tx.usbIrq,
      a.all_optimized ? badge(twin(a, 'summary'), 'on') : null,
      usbLine,
      facts(rows),
      a.is_elevated_admin ? null : h('p', { class: 'hint' }, tx.needsAdmin),
      actions,
      h('p', { class: 'hint' }, tx.restartHint),
    );
  }

  function render(): void {
    if (!root) return;
    const tx = pick(texts);
    root.replaceChildren(h('h1', {}, tx.title), auditPanel(), usbPanel(), controllers.element());
  }

  async function runAudit(call: () => Promise<InputTuningAudit>): Promise<void> {
    if (busy) return;
    busy = true;
    const tx = pick(texts);
    auditLine?.replaceWith((auditLine = statusLine(tx.working)));
    try {
      audit = await call();
      auditMessage = [tx.done, false];
    } catch (err) {
      auditMessage = [tx.failed + (err as Error).message, true];
    } finally {
      busy = false;
      render();
    }
  }

  async function runUsb(call: () => Promise<UsbIrqAudit>): Promise<void> {
    if (busy) return;
    busy = true;
    const tx = pick(texts);
    usbLine?.replaceWith((usbLine = statusLine(tx.working)));
    try {
      usb = await call();
      usbMessage = null;
    } catch (err) {
      usbMessage = [tx.failed + (err as Error).message, true];
    } finally {
      busy = false;
      render();
    }
  }

  async function load(): Promise<void> {
    const tx = pick(texts);
    const [a, u] = await Promise.allSettled([invoke<InputTuningAudit>('get_input_tuning_audit'), invoke<UsbIrqAudit>('get_usb_irq_audit')]);
    if (a.status === 'fulfilled') {
      audit = a.value;
      auditMessage = null;
    } else auditMessage = [tx.failed + (a.reason as Error).message, true];
    if (u.status === 'fulfilled') {
      usb = u.value;
      usbMessage = null;
    } else usbMessage = [tx.failed + (u.reason as Error).message, true];
    render();
  }

  return {
    id: 'input',
    get label() {
      return pick(texts).title;
    },
    mount(el: HTMLElement) {
      root = el;
      render();
      void load();
      controllers.start();
    },
    unmount() {
      controllers.stop();
      root = null;
    },
    refresh() {
      void load();
    },
  };
}

export { controllerTexts, type ControllerLiveSnapshot };
