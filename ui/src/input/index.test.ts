import { afterEach, describe, expect, it, vi } from 'vitest';
import { setCurrentLanguage } from '../i18n';
import { InvokeError } from '../ipc';
import { createInputScreen, type InputTuningAudit, type UsbIrqAudit } from './index';
import type { ControllerLiveSnapshot } from './controllers';

const audit: InputTuningAudit = {
  mouse_accel_disabled: false,
  mouse_speed_1_to_20: 12,
  mouse_speed_optimal_6_of_11: false,
  mouse_queue_size: 100,
  keyboard_queue_size: null,
  usb_selective_suspend_ac_disabled: null,
  usb_selective_suspend_dc_disabled: null,
  game_dvr_disabled: true,
  is_elevated_admin: false,
  connected_controllers: [],
  hid_game_device_count: 1,
  score_pct: 25,
  recommendations: ['Windows-Mausbeschleunigung (Zeigerbeschleunigung verbessern) ist AKTIV — per 1-Klick deaktivieren für 100 % konsistentes Aim.'],
};
const usb: UsbIrqAudit = {
  gpu_count: 1,
  gpu_high_prio_count: 0,
  xhci_count: 2,
  xhci_high_prio_count: 0,
  usb_root_hub_count: 1,
  usb_root_hub_zero_sleep_count: 0,
  all_optimized: false,
  is_elevated_admin: false,
  summary: '0/4 Knoten optimiert — 4 USB Root-Hubs & GPU/USB-Interrupts noch auf Standard.',
};
const snapshot: ControllerLiveSnapshot = {
  driver_installed: false,
  driver_signed_nopatch: false,
  is_elevated_admin: false,
  active_controller_id: 'hid:PAD',
  status_message: 'Native HID + XInput Engine bereit (bis 8000 Hz / 0.125 ms Präzision).',
  controllers: [
    {
      id: 'hid:PAD', name: 'Sony DualSense (PS5)', vendor_id: 0x054c, product_id: 0x0ce6, backend: 'HID', transport: 'USB', connected: true,
      usb_parent_instance_id: 'USB\\VID_054C&PID_0CE6\\1', usb_child_hid_instance_id: null, usb_high_speed: true, max_overclock_hz: 8000,
      active_usb_b_interval: 6, active_usb_theoretical_hz: 250, overclock_supported: true, native_high_hz: false, overclock_note: 'USB 2.0 High-Speed',
      filter_active: false, configured_b_interval: 0, configured_target_hz: 0, live_hz: 250, peak_hz: 251, avg_interval_ms: 4, jitter_ms: 0.01,
      left_stick_x: 0.02, left_stick_y: -0.02, right_stick_x: 0, right_stick_y: 0, left_trigger: 0, right_trigger: 0,
      max_left_drift_pct: 2.8, max_right_drift_pct: 0, recommended_deadzone_pct: 5,
    },
  ],
};

const settle = () => new Promise((r) => setTimeout(r, 0));

function mounted(invoke: (c: string, a?: unknown) => Promise<unknown>) {
  const screen = createInputScreen({ invoke: invoke as never, pollMs: 60_000 });
  const root = document.createElement('div');
  screen.mount(root);
  return { root, screen };
}

const answer = (c: string) => {
  if (c === 'get_input_tuning_audit' || c.startsWith('set_') || c === 'apply_all_input_fixes') return Promise.resolve(audit);
  if (c.includes('usb_irq')) return Promise.resolve(usb);
  return Promise.resolve(snapshot);
};

describe('input screen', () => {
  afterEach(() => setCurrentLanguage('de'));

  it('shows the English twins of the records in English', async () => {
    setCurrentLanguage('en');
    const english = (c: string) => {
      if (c === 'get_input_tuning_audit') return Promise.resolve({ ...audit, recommendations_en: ['Windows mouse acceleration is ON'] });
      if (c.includes('usb_irq')) return Promise.resolve({ ...usb, summary_en: '0/4 nodes tuned' });
      const pad = { ...snapshot.controllers[0], overclock_note_en: 'USB 2.0 High-Speed found' };
      return Promise.resolve({ ...snapshot, status_message_en: 'Native HID + XInput engine ready', controllers: [pad] });
    };
    const { root, screen } = mounted(vi.fn(english));
    await settle();
    expect(root.querySelector('.input-recommendations li')?.textContent).toBe('Windows mouse acceleration is ON');
    expect(root.textContent).toContain('0/4 nodes tuned');
    expect(root.textContent).toContain('Native HID + XInput engine ready');
    expect(root.querySelector('[data-controller="hid:PAD"] p.hint')?.textContent).toBe('USB 2.0 High-Speed found');
    expect(root.textContent).not.toContain('Knoten');
    screen.unmount?.();
  });

  it('shows unknown readings as unknown, the score and the advice', async () => {
    const { root, screen } = mounted(vi.fn(answer));
    await settle();
    expect(root.textContent).toContain('Bewertung: 25 %');
    expect(root.textContent).toContain('unbekannt');
    expect(root.textContent).toContain('Mausbeschleunigung');
    expect(root.textContent).toContain('12/20');
    expect(root.querySelector('.input-recommendations li')?.textContent).toContain('AKTIV');
    expect(root.textContent).toContain('0/4 Knoten optimiert');
    screen.unmount?.();
  });

  it('draws each controller with its charts, sticks and rate choice', async () => {
    const { root, screen } = mounted(vi.fn(answer));
    await settle();
    const card = root.querySelector('[data-controller="hid:PAD"]');
    expect(card?.querySelectorAll('svg.ctrl-chart').length).toBe(2);
    expect(card?.querySelectorAll('svg.ctrl-stick').length).toBe(2);
    const options = [...(card?.querySelectorAll('select[data-field="rate"] option') ?? [])].map((o) => o.textContent);
    expect(options).toEqual(['Standard (ab Werk)', '125 Hz', '250 Hz', '500 Hz', '1000 Hz', '2000 Hz', '4000 Hz', '8000 Hz']);
    screen.unmount?.();
  });

  it('sends the chosen rate and shows a refusal as a failure', async () => {
    const invoke = vi.fn((c: string, _args?: unknown) => {
      if (c === 'set_controller_polling_rate') return Promise.reject(new InvokeError('Treiber-Integritätsprüfung fehlgeschlagen.', 400));
      return answer(c);
    });
    const { root, screen } = mounted(invoke);
    await settle();
    const select = root.querySelector('select[data-field="rate"]') as HTMLSelectElement;
    select.value = '1000';
    select.dispatchEvent(new Event('change'));
    (root.querySelector('[data-action="set-rate"]') as HTMLButtonElement).click();
    await settle();
    await settle();
    expect(invoke).toHaveBeenCalledWith('set_controller_polling_rate', {
      usbInstanceId: 'USB\\VID_054C&PID_0CE6\\1',
      usbChildHidInstanceId: undefined,
      usbHighSpeed: true,
      targetHz: 1000,
    });
    expect(root.querySelector('.ctrl-view p.status.error')?.textContent).toContain('Treiber-Integritätsprüfung fehlgeschlagen.');
    screen.unmount?.();
  });
});
