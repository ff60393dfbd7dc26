// The voice changer: the microphone the voice plug-in runs on, its set-up through
// Equalizer APO, the ten voice presets with the custom pitch, mix and gain, and
// whether the plug-in inside Windows Audio is alive.
import { h } from './dom';
import { pick } from './i18n';
import { invoke as realInvoke } from './ipc';
import type { Screen } from './screens';
import { badge, facts, panel, rangeSlider, statusLine } from './widgets';

type Invoke = typeof realInvoke;

export interface MicDeviceInfo {
  id: string;
  name: string;
  is_default: boolean;
}

export interface VoiceFxStatus {
  eq_apo_installed: boolean;
  engine_ready: boolean;
  mics: MicDeviceInfo[];
  mic_id: string | null;
  mic_name: string | null;
  enabled: boolean;
  preset: number;
  pitch: number;
  mix: number;
  gain_db: number;
  in_use: boolean;
  plugin_seen: boolean;
}

const texts = {
  de: {
    title: 'Stimmverzerrer',
    loading: 'Stimmverzerrer wird gelesen …',
    failed: 'Der Stimmverzerrer kann nicht gelesen werden: ',
    stateTitle: 'Zustand',
    eapo: 'Equalizer APO',
    installed: 'installiert',
    missing: 'fehlt (wird bei der Einrichtung installiert)',
    engine: 'Verbindung zum Plugin',
    ready: 'bereit',
    notReady: 'nicht verfügbar (Administratorrechte nötig)',
    plugin: 'Plugin in Windows Audio',
    running: 'läuft',
    seenStopped: 'gesehen, aber gerade still',
    neverSeen: 'noch nicht gemeldet',
    micTitle: 'Mikrofon',
    noMics: 'Kein aktives Mikrofon gefunden.',
    current: 'Eingerichtet auf',
    none: 'keinem Mikrofon',
    setup: 'Einrichten',
    remove: 'Entfernen',
    settingUp: 'Wird eingerichtet: Equalizer APO, Plugin, Mikrofon-Effekte, Neustart von Windows Audio …',
    removing: 'Wird entfernt und Windows Audio neu gestartet …',
    setupDone: 'Das Mikrofon ist eingerichtet.',
    removeDone: 'Der Stimmverzerrer ist vom Mikrofon entfernt.',
    setupFailed: 'Einrichtung fehlgeschlagen: ',
    removeFailed: 'Entfernen fehlgeschlagen: ',
    voiceTitle: 'Stimme',
    enabled: 'Effekt eingeschaltet',
    pitch: 'Tonhöhe (Halbtöne, nur „Eigene“)',
    mix: 'Anteil der veränderten Stimme',
    gain: 'Lautstärke (dB)',
    saveFailed: 'Einstellung nicht übernommen: ',
    presets: [
      ['Klar', 'Unverändert, nur die Lautstärke'],
      ['Kind', 'Höher und heller'],
      ['Tief', 'Tiefer und voller'],
      ['Monster', 'Sehr tief, verzerrt, dumpf'],
      ['Roboter', 'Metallisch mit kurzem Nachhall'],
      ['Funk', 'Schmal, verzerrt, mit Rauschen'],
      ['Telefon', 'Schmal wie ein Telefonhörer'],
      ['Echo', 'Wiederholt sich alle 0,26 s'],
      ['Alien', 'Höher mit schnellem Flattern'],
      ['Eigene', 'Eigene Tonhöhe'],
    ] as [string, string][],
  },
  en: {
    title: 'Voice changer',
    loading: 'Reading the voice changer …',
    failed: 'The voice changer cannot be read: ',
    stateTitle: 'State',
    eapo: 'Equalizer APO',
    installed: 'installed',
    missing: 'missing (installed by the set-up)',
    engine: 'Link to the plug-in',
    ready: 'ready',
    notReady: 'not available (administrator rights needed)',
    plugin: 'Plug-in in Windows Audio',
    running: 'running',
    seenStopped: 'seen, silent right now',
    neverSeen: 'not reported yet',
    micTitle: 'Microphone',
    noMics: 'No active microphone found.',
    current: 'Set up on',
    none: 'no microphone',
    setup: 'Set up',
    remove: 'Remove',
    settingUp: 'Setting up: Equalizer APO, plug-in, microphone effects, restart of Windows Audio …',
    removing: 'Removing and restarting Windows Audio …',
    setupDone: 'The microphone is set up.',
    removeDone: 'The voice changer is removed from the microphone.',
    setupFailed: 'Set-up failed: ',
    removeFailed: 'Removal failed: ',
    voiceTitle: 'Voice',
    enabled: 'Effect on',
    pitch: 'Pitch (semitones, “Custom” only)',
    mix: 'Share of the changed voice',
    gain: 'Volume (dB)',
    saveFailed: 'Setting not applied: ',
    presets: [
      ['Clean', 'Unchanged, volume only'],
      ['Kid', 'Higher and brighter'],
      ['Deep', 'Lower and fuller'],
      ['Monster', 'Very low, distorted, muffled'],
      ['Robot', 'Metallic with a short reverb'],
      ['Radio', 'Narrow, distorted, with noise'],
      ['Phone', 'Narrow like a telephone'],
      ['Echo', 'Repeats every 0.26 s'],
      ['Alien', 'Higher with a fast flutter'],
      ['Custom', 'Your own pitch'],
    ] as [string, string][],
  },
};

export interface VoiceDeps {
  invoke?: Invoke;
  pollMs?: number;
}

export function pluginState(s: Pick<VoiceFxStatus, 'in_use' | 'plugin_seen'>): 'running' | 'seenStopped' | 'neverSeen' {
  return s.in_use ? 'running' : s.plugin_seen ? 'seenStopped' : 'neverSeen';
}

export function createVoiceScreen(deps: VoiceDeps = {}): Screen {
  const invoke = deps.invoke ?? realInvoke;
  const pollMs = deps.pollMs ?? 2000;
  let status: HTMLElement | null = null;
  let body: HTMLElement | null = null;
  let note: HTMLElement | null = null;
  let timer: ReturnType<typeof setInterval> | undefined;
  let busy = false;
  let last: VoiceFxStatus | null = null;
  let chosenMic = '';

  function statePanel(s: VoiceFxStatus): HTMLElement {
    const tx = pick(texts);
    const plugin = pluginState(s);
    return panel(
      tx.stateTitle,
      facts([
        [tx.eapo, badge(s.eq_apo_installed ? tx.installed : tx.missing, s.eq_apo_installed ? 'on' : 'warn')],
        [tx.engine, badge(s.engine_ready ? tx.ready : tx.notReady, s.engine_ready ? 'on' : 'warn')],
        [tx.plugin, badge(tx[plugin], plugin === 'running' ? 'on' : plugin === 'seenStopped' ? 'warn' : '')],
      ]),
    );
  }

  function micPanel(s: VoiceFxStatus): HTMLElement {
    const tx = pick(texts);
    if (!chosenMic || !s.mics.some((m) => m.id === chosenMic))
      chosenMic = s.mic_id ?? s.mics.find((m) => m.is_default)?.id ?? s.mics[0]?.id ?? '';
    const select = h(
      'select',
      { 'aria-label': tx.micTitle, disabled: busy || s.mics.length === 0 },
      ...s.mics.map((m) => h('option', { value: m.id, selected: m.id === chosenMic }, m.name)),
    );
    select.addEventListener('change', () => (chosenMic = select.value));
    const setup = h('button', { type: 'button', class: 'primary', disabled: busy || !chosenMic }, tx.setup);
    setup.addEventListener('click', () => void run('setup'));
    const remove = h('button', { type: 'button', disabled: busy }, tx.remove);
    remove.addEventListener('click', () => void run('remove'));
    note = note ?? h('div', {});
    return panel(
      tx.micTitle,
      facts([[tx.current, s.mic_name ?? tx.none]]),
      s.mics.length ? h('div', { class: 'actions' }, select, setup, remove) : statusLine(tx.noMics, true),
      note,
    );
  }

  function voicePanel(s: VoiceFxStatus): HTMLElement {
    const tx = pick(texts);
    const toggle = h('input', { type: 'checkbox', checked: s.enabled });
    toggle.addEventListener('change', () => void save({ enabled: toggle.checked }));
    const grid = h(
      'div',
      { class: 'preset-grid', role: 'radiogroup', 'aria-label': tx.voiceTitle },
      ...tx.presets.map(([name, preview], i) => {
        const b = h(
          'button',
          { type: 'button', role: 'radio', 'aria-checked': String(s.preset === i), class: s.preset === i ? 'primary' : '' },
          h('strong', {}, name),
          h('small', { class: 'muted' }, preview),
        );
        b.addEventListener('click', () => void save({ preset: i }));
        return b;
      }),
    );
    return panel(
      tx.voiceTitle,
      h('label', { class: 'switch' }, toggle, ' ', tx.enabled),
      grid,
      rangeSlider(tx.pitch, -12, 12, 1, s.pitch, (v) => void save({ pitch: v })),
      rangeSlider(tx.mix, 0, 1, 0.05, s.mix, (v) => void save({ mix: v })),
      rangeSlider(tx.gain, -12, 12, 0.5, s.gain_db, (v) => void save({ gainDb: v })),
    );
  }

  function show(s: VoiceFxStatus): void {
    last = s;
    if (!body || !status) return;
    status.replaceChildren();
    body.replaceChildren(h('div', { class: 'cards' }, statePanel(s), micPanel(s)), voicePanel(s));
  }

  async function load(): Promise<void> {
    try {
      show(await invoke<VoiceFxStatus>('get_voice_fx_status'));
    } catch (err) {
      status?.replaceChildren(statusLine(pick(texts).failed + (err as Error).message, true));
    }
  }

  async function save(change: Partial<{ enabled: boolean; preset: number; pitch: number; mix: number; gainDb: number }>) {
    if (!last) return;
    const next = { enabled: last.enabled, preset: last.preset, pitch: last.pitch, mix: last.mix, gainDb: last.gain_db, ...change };
    try {
      show(
        await invoke<VoiceFxStatus>('set_voice_fx_settings', {
          enabled: next.enabled,
          preset: next.preset,
          pitch: next.pitch,
          mix: next.mix,
          gainDb: next.gainDb,
        }),
      );
    } catch (err) {
      note?.replaceChildren(statusLine(pick(texts).saveFailed + (err as Error).message, true));
    }
  }

  async function run(what: 'setup' | 'remove'): Promise<void> {
    if (busy) return;
    const tx = pick(texts);
    busy = true;
    note = h('div', {}, h('progress', { 'aria-label': what === 'setup' ? tx.settingUp : tx.removing }), statusLine(what === 'setup' ? tx.settingUp : tx.removing));
    if (last) show(last);
    try {
      const s =
        what === 'setup'
          ? await invoke<VoiceFxStatus>('setup_voice_fx_mic', { deviceId: chosenMic })
          : await invoke<VoiceFxStatus>('remove_voice_fx_mic');
      note = h('div', {}, statusLine(what === 'setup' ? tx.setupDone : tx.removeDone));
      busy = false;
      show(s);
    } catch (err) {
      note = h('div', {}, statusLine((what === 'setup' ? tx.setupFailed : tx.removeFailed) + (err as Error).message, true));
      busy = false;
      await load();
    }
  }

  return {
    id: 'voice',
    get label() {
      return pick(texts).title;
    },
    mount(el) {
      const tx = pick(texts);
      status = h('div', {}, statusLine(tx.loading));
      body = h('div', { class: 'panels' });
      note = null;
      el.replaceChildren(h('div', { class: 'screen-head' }, h('h1', {}, tx.title), status), body);
      void load();
      // The plug-in's heartbeat is shown as it comes and goes.
      timer = setInterval(() => {
        if (!busy) void load();
      }, pollMs);
    },
    unmount() {
      if (timer) clearInterval(timer);
      timer = undefined;
      status = body = note = null;
    },
    refresh() {
      void load();
    },
  };
}
