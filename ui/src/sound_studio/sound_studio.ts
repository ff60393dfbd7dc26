// The sound studio: the output device with its Windows enhancements, the three
// sound modes and single tweaks, the ten-band equaliser with its frequency response
// and profiles per game, and the audio settings files of four games.
import './sound_studio.css';
import { h } from '../dom';
import { currentLanguage, pick, twin } from '../i18n';
import { invoke as realInvoke } from '../ipc';
import type { Screen } from '../screens';
import { badge, facts, panel, statusLine, table } from '../widgets';
import {
  BAND_HZ,
  formatHz,
  logFrequencies,
  responseDb,
  type GameAudioConfigStatus,
  type SoundDeviceInfo,
  type SoundEqProfile,
  type SoundStudioStatus,
} from './model';

type Invoke = typeof realInvoke;

const texts = {
  de: {
    title: 'Sound-Studio',
    loading: 'Sound-Studio wird gelesen …',
    failed: 'Das Sound-Studio kann nicht gelesen werden: ',
    deviceTitle: 'Ausgabegerät',
    noDevices: 'Kein aktives Ausgabegerät gefunden.',
    endpoint: 'Anschluss',
    chain: 'Effektkette',
    enhancements: 'Audio-Verbesserungen',
    loudness: 'Lautstärkeausgleich',
    release: 'Release-Zeit',
    headphone: 'Kopfhörer-Virtualisierung',
    surround: 'Virtueller Raumklang',
    backup: 'Original-Sicherung',
    on: 'an',
    off: 'aus',
    yes: 'vorhanden',
    no: 'keine',
    standard: 'Standard',
    restoreDevice: 'Original wiederherstellen',
    windowsSound: 'Windows-Sound-Einstellungen',
    classicPanel: 'Klassische Sound-Systemsteuerung',
    systemTitle: 'Windows Audio',
    ducking: 'Automatisches Leiserstellen (Ducking)',
    duckingOff: 'aus',
    duckingOn: 'an',
    audiodg: 'Audio-Engine (audiodg.exe)',
    boosted: 'Priorität HOCH',
    normal: 'normale Priorität',
    notRunning: 'läuft nicht (startet mit dem ersten Ton)',
    wmalfx: 'Windows-Effekte (WMALFXGFXDSP.dll)',
    present: 'vorhanden',
    missing: 'fehlt',
    eapo: 'Equalizer APO',
    installed: 'installiert',
    notInstalled: 'nicht installiert',
    admin: 'Administratorrechte',
    zeroLatency: 'Ducking aus + Audio-Engine HOCH',
    installEapo: 'Equalizer APO installieren + Spielmodus',
    downloadEapo: 'Equalizer APO herunterladen',
    modeTitle: 'Sound-Modus',
    modes: {
      normal: ['Normal', 'Original-Sound, alle Effekte aus'],
      spatial_3d: ['3D-Ortung', 'Raumklang, Kopfhörer-Virtualisierung, Lautstärkeausgleich'],
      extreme_steps: ['Schritte hervorheben', 'weniger Bass, mehr Höhen, Lautstärkeausgleich'],
    } as Record<string, [string, string]>,
    active: 'aktiv',
    loudnessTitle: 'Lautstärkeausgleich',
    loudnessOn: 'Lautstärkeausgleich einschalten',
    apply: 'Anwenden',
    working: 'Wird angewendet, Windows Audio startet neu …',
    installing: 'Equalizer APO wird installiert, danach startet Windows Audio neu …',
    failedAction: 'Fehlgeschlagen: ',
    eqTitle: 'Equalizer',
    eqEnabled: 'Equalizer eingeschaltet',
    autoSwitch: 'Profil automatisch zum Spiel wechseln',
    switchedFor: 'Automatisch gewechselt für',
    chartLabel: 'Frequenzgang des Profils',
    bypassed: 'Equalizer aus: der Klang bleibt unverändert.',
    profiles: 'Profile',
    name: 'Name',
    gameExe: 'Spiel (exe)',
    gameLabel: 'Passt zu',
    preamp: 'Vorverstärkung',
    save: 'Speichern',
    saveNew: 'Als neues Profil',
    activate: 'Aktivieren',
    remove: 'Löschen',
    confirmRemove: 'Dieses Profil löschen?',
    gamesTitle: 'Spiel-Audiodateien',
    game: 'Spiel',
    file: 'Datei',
    state: 'Zustand',
    notFound: 'nicht gefunden',
    optimized: 'eingestellt',
    original: 'original',
    withBackup: 'Sicherung vorhanden',
    configure: 'Einstellen',
    restore: 'Zurücksetzen',
  },
  en: {
    title: 'Sound studio',
    loading: 'Reading the sound studio …',
    failed: 'The sound studio cannot be read: ',
    deviceTitle: 'Output device',
    noDevices: 'No active output device found.',
    endpoint: 'Connection',
    chain: 'Effect chain',
    enhancements: 'Audio enhancements',
    loudness: 'Loudness equalisation',
    release: 'Release time',
    headphone: 'Headphone virtualisation',
    surround: 'Virtual surround',
    backup: 'Original backup',
    on: 'on',
    off: 'off',
    yes: 'present',
    no: 'none',
    standard: 'default',
    restoreDevice: 'Restore the original',
    windowsSound: 'Windows sound settings',
    classicPanel: 'Classic sound control panel',
    systemTitle: 'Windows Audio',
    ducking: 'Automatic lowering (ducking)',
    duckingOff: 'off',
    duckingOn: 'on',
    audiodg: 'Audio engine (audiodg.exe)',
    boosted: 'HIGH priority',
    normal: 'normal priority',
    notRunning: 'not running (starts with the first sound)',
    wmalfx: 'Windows effects (WMALFXGFXDSP.dll)',
    present: 'present',
    missing: 'missing',
    eapo: 'Equalizer APO',
    installed: 'installed',
    notInstalled: 'not installed',
    admin: 'Administrator rights',
    zeroLatency: 'Ducking off + audio engine HIGH',
    installEapo: 'Install Equalizer APO + game mode',
    downloadEapo: 'Download Equalizer APO',
    modeTitle: 'Sound mode',
    modes: {
      normal: ['Normal', 'Original sound, every effect off'],
      spatial_3d: ['3D positioning', 'Surround, headphone virtualisation, loudness equalisation'],
      extreme_steps: ['Footstep boost', 'Less bass, more treble, loudness equalisation'],
    } as Record<string, [string, string]>,
    active: 'active',
    loudnessTitle: 'Loudness equalisation',
    loudnessOn: 'Loudness equalisation on',
    apply: 'Apply',
    working: 'Applying, Windows Audio restarts …',
    installing: 'Installing Equalizer APO, then Windows Audio restarts …',
    failedAction: 'Failed: ',
    eqTitle: 'Equaliser',
    eqEnabled: 'Equaliser on',
    autoSwitch: 'Switch the profile with the game',
    switchedFor: 'Switched automatically for',
    chartLabel: 'Frequency response of the profile',
    bypassed: 'Equaliser off: the sound stays unchanged.',
    profiles: 'Profiles',
    name: 'Name',
    gameExe: 'Game (exe)',
    gameLabel: 'Suits',
    preamp: 'Preamp',
    save: 'Save',
    saveNew: 'Save as new profile',
    activate: 'Activate',
    remove: 'Delete',
    confirmRemove: 'Delete this profile?',
    gamesTitle: 'Game audio files',
    game: 'Game',
    file: 'File',
    state: 'State',
    notFound: 'not found',
    optimized: 'configured',
    original: 'original',
    withBackup: 'backup present',
    configure: 'Configure',
    restore: 'Restore',
  },
};

export interface SoundStudioDeps {
  invoke?: Invoke;
  confirm?: (question: string) => boolean;
}

const SVG = 'http://www.w3.org/2000/svg';

function svgEl(tag: string, attrs: Record<string, string | number>): SVGElement {
  const el = document.createElementNS(SVG, tag);
  for (const [k, v] of Object.entries(attrs)) el.setAttribute(k, String(v));
  return el;
}

/** The frequency response from 20 Hz to 20 kHz, ±15 dB, with the ten band markers. */
export function responseChart(p: Pick<SoundEqProfile, 'preamp_db' | 'bands_db'>, on: boolean, label: string): SVGElement {
  const left = 34;
  const w = 720;
  const hgt = 200;
  const freqs = logFrequencies(150);
  const x = (f: number) => left + (Math.log10(f / 20) / 3) * (w - left - 6);
  const y = (db: number) => 6 + hgt / 2 - (Math.max(-15, Math.min(15, db)) / 15) * (hgt / 2);
  const svg = svgEl('svg', { viewBox: `0 0 ${w} ${hgt + 28}`, class: 'eq-chart', role: 'img', 'aria-label': label });
  const text = (tx: number, ty: number, anchor: string, content: string) => {
    const t = svgEl('text', { x: tx, y: ty, 'text-anchor': anchor });
    t.textContent = content;
    svg.append(t);
  };
  for (const db of [-12, -6, 0, 6, 12]) {
    svg.append(svgEl('line', { x1: left, x2: w - 6, y1: y(db), y2: y(db), class: db === 0 ? 'axis' : 'grid' }));
    text(left - 6, y(db) + 4, 'end', db > 0 ? `+${db}` : String(db));
  }
  BAND_HZ.forEach((f) => {
    svg.append(svgEl('line', { x1: x(f), x2: x(f), y1: 6, y2: hgt + 6, class: 'grid' }));
    text(x(f), hgt + 22, 'middle', formatHz(f));
  });
  const values = responseDb(p, freqs, on);
  svg.append(
    svgEl('polyline', { class: 'curve', points: freqs.map((f, i) => `${x(f).toFixed(1)},${y(values[i]).toFixed(1)}`).join(' ') }),
  );
  if (on)
    BAND_HZ.forEach((f, i) => svg.append(svgEl('circle', { cx: x(f), cy: y((p.bands_db[i] ?? 0) + p.preamp_db), r: 4, class: 'band' })));
  return svg;
}

export function createSoundStudioScreen(deps: SoundStudioDeps = {}): Screen {
  const invoke = deps.invoke ?? realInvoke;
  const ask = deps.confirm ?? ((q: string) => window.confirm(q));
  let head: HTMLElement | null = null;
  let body: HTMLElement | null = null;
  let last: SoundStudioStatus | null = null;
  let busy: string | null = null;
  let note: HTMLElement | null = null;
  let editing: SoundEqProfile | null = null;
  let releaseTime = 4;
  let loudnessOn = true;

  const device = (s: SoundStudioStatus): SoundDeviceInfo | undefined =>
    s.devices.find((d) => d.id === s.selected_device_id) ?? s.devices[0];

  function button(label: string, onClick: () => void, opts: { primary?: boolean; disabled?: boolean } = {}) {
    const b = h('button', { type: 'button', class: opts.primary ? 'primary' : '', disabled: !!busy || !!opts.disabled }, label);
    b.addEventListener('click', onClick);
    return b;
  }

  function onOff(v: boolean) {
    const tx = pick(texts);
    return badge(v ? tx.on : tx.off, v ? 'on' : '');
  }

  function devicePanel(s: SoundStudioStatus): HTMLElement {
    const tx = pick(texts);
    const d = device(s);
    if (!d) return panel(tx.deviceTitle, statusLine(tx.noDevices, true));
    const select = h(
      'select',
      { 'aria-label': tx.deviceTitle, disabled: !!busy },
      ...s.devices.map((x) => h('option', { value: x.id, selected: x.id === d.id }, x.is_default ? `${x.name} (${tx.standard})` : x.name)),
    );
    select.addEventListener('change', () => void act(() => invoke<SoundStudioStatus>('select_sound_device', { deviceId: select.value }), false));
    return panel(
      tx.deviceTitle,
      select,
      facts([
        [tx.endpoint, d.endpoint_label],
        [tx.chain, d.vendor_apo_label],
        [tx.enhancements, onOff(d.enhancements_enabled)],
        [tx.loudness, onOff(d.loudness_eq_enabled)],
        [tx.release, String(d.release_time)],
        [tx.headphone, onOff(d.headphone_virtualization)],
        [tx.surround, onOff(d.virtual_surround)],
        [tx.backup, badge(d.has_backup ? tx.yes : tx.no, d.has_backup ? 'warn' : '')],
      ]),
      h(
        'div',
        { class: 'actions' },
        button(tx.restoreDevice, () => void act(() => invoke<SoundStudioStatus>('restore_sound_device_defaults', { deviceId: d.id }), true), { disabled: !d.has_backup }),
        button(tx.windowsSound, () => void open(() => invoke<null>('open_windows_sound_settings'))),
        button(tx.classicPanel, () => void open(() => invoke<null>('open_classic_sound_control_panel'))),
      ),
    );
  }

  function systemPanel(s: SoundStudioStatus): HTMLElement {
    const tx = pick(texts);
    const d = device(s);
    const engine = s.audiodg_pid === null ? tx.notRunning : `PID ${s.audiodg_pid} · ${s.audiodg_boosted ? tx.boosted : tx.normal}`;
    return panel(
      tx.systemTitle,
      facts([
        [tx.ducking, badge(s.ducking_disabled ? tx.duckingOff : tx.duckingOn, s.ducking_disabled ? 'on' : '')],
        [tx.audiodg, badge(engine, s.audiodg_boosted ? 'on' : '')],
        [tx.wmalfx, badge(s.wmalfx_dll_available ? tx.present : tx.missing, s.wmalfx_dll_available ? 'on' : 'warn')],
        [tx.eapo, badge(s.eq_apo_installed ? tx.installed : tx.notInstalled, s.eq_apo_installed ? 'on' : 'warn')],
        [tx.admin, badge(s.is_elevated_admin ? tx.yes : tx.no, s.is_elevated_admin ? 'on' : 'warn')],
      ]),
      h(
        'div',
        { class: 'actions' },
        button(tx.zeroLatency, () => void act(() => invoke<SoundStudioStatus>('apply_sound_zero_latency_engine'), false)),
        s.eq_apo_installed
          ? null
          : button(tx.installEapo, () => d && void act(() => invoke<SoundStudioStatus>('install_sound_pro_eq_engine', { deviceId: d.id }), true, tx.installing), {
              disabled: !d,
            }),
        s.eq_apo_installed ? null : button(tx.downloadEapo, () => void open(() => invoke<null>('open_equalizer_apo_download'))),
      ),
    );
  }

  function modePanel(s: SoundStudioStatus): HTMLElement {
    const tx = pick(texts);
    const d = device(s);
    const modes = h(
      'div',
      { class: 'preset-grid', role: 'radiogroup', 'aria-label': tx.modeTitle },
      ...['normal', 'spatial_3d', 'extreme_steps'].map((m) => {
        const [name, what] = tx.modes[m];
        const b = h(
          'button',
          {
            type: 'button',
            role: 'radio',
            'data-mode': m,
            'aria-checked': String(s.active_mode === m),
            class: s.active_mode === m ? 'primary' : '',
            disabled: !!busy || !d,
          },
          h('strong', {}, name),
          h('small', { class: 'muted' }, what),
        );
        b.addEventListener('click', () => d && void act(() => invoke<SoundStudioStatus>('apply_sound_mode', { deviceId: d.id, mode: m }), true));
        return b;
      }),
    );
    const toggle = h('input', { type: 'checkbox', checked: loudnessOn, disabled: !!busy });
    toggle.addEventListener('change', () => (loudnessOn = toggle.checked));
    const out = h('output', {}, String(releaseTime));
    const range = h('input', { type: 'range', min: 2, max: 7, step: 1, value: releaseTime, 'aria-label': tx.release });
    range.addEventListener('input', () => {
      releaseTime = Number(range.value);
      out.textContent = range.value;
    });
    return panel(
      tx.modeTitle,
      modes,
      h('h3', {}, tx.loudnessTitle),
      h('label', { class: 'switch' }, toggle, ' ', tx.loudnessOn),
      h('label', { class: 'slider' }, h('span', {}, tx.release), range, out),
      h(
        'div',
        { class: 'actions' },
        button(
          tx.apply,
          () => d && void act(() => invoke<SoundStudioStatus>('apply_sound_loudness_eq', { deviceId: d.id, enabled: loudnessOn, releaseTime }), true),
          { disabled: !d },
        ),
      ),
    );
  }

  function eqPanel(s: SoundStudioStatus): HTMLElement {
    const tx = pick(texts);
    if (!editing || !s.profiles.some((p) => p.id === editing!.id) && editing.id !== '__new__') {
      const active = s.profiles.find((p) => p.id === s.active_profile_id) ?? s.profiles[0];
      editing = active ? structuredClone(active) : null;
    }
    const chartBox = h('div', { class: 'eq-chart-box' });
    const redraw = () => {
      if (editing) chartBox.replaceChildren(responseChart(editing, s.eq_enabled, tx.chartLabel));
    };
    redraw();
    const eqOn = h('input', { type: 'checkbox', checked: s.eq_enabled, disabled: !!busy });
    eqOn.addEventListener('change', () => void act(() => invoke<SoundStudioStatus>('set_sound_eq_options', { eqEnabled: eqOn.checked, autoSwitchEnabled: null }), false));
    const auto = h('input', { type: 'checkbox', checked: s.auto_switch_enabled, disabled: !!busy });
    auto.addEventListener('change', () => void act(() => invoke<SoundStudioStatus>('set_sound_eq_options', { eqEnabled: null, autoSwitchEnabled: auto.checked }), false));
    const list = h(
      'ul',
      { class: 'eq-profiles' },
      ...s.profiles.map((p) => {
        const li = h(
          'li',
          { 'data-profile': p.id, class: editing?.id === p.id ? 'chosen' : '' },
          h('strong', {}, p.name),
          ' ',
          h('small', { class: 'muted' }, [p.game_label, p.game_exe].filter(Boolean).join(' · ')),
          p.id === s.active_profile_id ? badge(tx.active, 'on') : null,
        );
        li.addEventListener('click', () => {
          editing = structuredClone(p);
          if (last) show(last);
        });
        return li;
      }),
    );
    const editor = editing ? profileEditor(editing, redraw) : null;
    return panel(
      tx.eqTitle,
      h('label', { class: 'switch' }, eqOn, ' ', tx.eqEnabled),
      h('label', { class: 'switch' }, auto, ' ', tx.autoSwitch),
      s.auto_switched_for_game ? facts([[tx.switchedFor, s.auto_switched_for_game]]) : null,
      chartBox,
      s.eq_enabled ? null : statusLine(tx.bypassed),
      h('div', { class: 'eq-layout' }, h('div', {}, h('h3', {}, tx.profiles), list), editor),
    );
  }

  function profileEditor(p: SoundEqProfile, redraw: () => void): HTMLElement {
    const tx = pick(texts);
    const text = (label: string, value: string, set: (v: string) => void) => {
      const input = h('input', { type: 'text', value, 'aria-label': label });
      input.addEventListener('input', () => set(input.value));
      return h('label', { class: 'field' }, h('span', {}, label), input);
    };
    const slider = (label: string, value: number, set: (v: number) => void) => {
      const out = h('output', {}, value.toFixed(1));
      const input = h('input', { type: 'range', min: -12, max: 12, step: 0.5, value, 'aria-label': label });
      input.addEventListener('input', () => {
        set(Number(input.value));
        out.textContent = Number(input.value).toFixed(1);
        redraw();
      });
      return h('label', { class: 'slider' }, h('span', {}, label), input, out);
    };
    const save = (asNew: boolean) =>
      void act(() => invoke<SoundStudioStatus>('save_sound_eq_profile', { profile: { ...p, id: asNew ? '__new__' : p.id, game_exe: p.game_exe?.trim() || null } }), false, undefined, true);
    return h(
      'div',
      { class: 'eq-editor' },
      text(tx.name, p.name, (v) => (p.name = v)),
      text(tx.gameExe, p.game_exe ?? '', (v) => (p.game_exe = v)),
      text(tx.gameLabel, p.game_label, (v) => (p.game_label = v)),
      slider(`${tx.preamp} (dB)`, p.preamp_db, (v) => (p.preamp_db = v)),
      ...BAND_HZ.map((f, i) => slider(`${formatHz(f)} Hz`, p.bands_db[i] ?? 0, (v) => (p.bands_db[i] = v))),
      h(
        'div',
        { class: 'actions' },
        button(tx.save, () => save(false), { primary: true }),
        button(tx.saveNew, () => save(true)),
        button(tx.activate, () => void act(() => invoke<SoundStudioStatus>('apply_sound_eq_profile', { profileId: p.id }), false)),
        button(tx.remove, () => ask(tx.confirmRemove) && void act(() => invoke<SoundStudioStatus>('delete_sound_eq_profile', { profileId: p.id }), false, undefined, true)),
      ),
    );
  }

  function gamesPanel(s: SoundStudioStatus): HTMLElement {
    const tx = pick(texts);
    const en = currentLanguage() === 'en';
    return panel(
      tx.gamesTitle,
      table<GameAudioConfigStatus>(
        [
          { label: tx.game, cell: (g) => h('span', {}, h('strong', {}, g.game_name), h('br'), h('small', { class: 'muted' }, en ? g.summary_en : g.summary_de)), wrap: true },
          { label: tx.file, cell: (g) => (g.config_path ? h('code', {}, g.config_path) : tx.notFound), wrap: true },
          {
            label: tx.state,
            cell: (g) =>
              h(
                'span',
                {},
                badge(g.optimized ? tx.optimized : tx.original, g.optimized ? 'on' : ''),
                g.has_backup ? badge(tx.withBackup, 'warn') : '',
              ),
          },
          {
            label: '',
            cell: (g) =>
              h(
                'span',
                { class: 'actions' },
                button(tx.configure, () => void act(() => invoke<SoundStudioStatus>('apply_sound_game_audio_config', { gameId: g.game_id }), false), { disabled: !g.detected }),
                button(tx.restore, () => void act(() => invoke<SoundStudioStatus>('restore_sound_game_audio_config', { gameId: g.game_id }), false), {
                  disabled: !g.has_backup,
                }),
              ),
          },
        ],
        s.game_audio_configs,
        (g) => ({ 'data-game': g.game_id }),
      ),
    );
  }

  function show(s: SoundStudioStatus): void {
    last = s;
    if (!body || !head) return;
    head.replaceChildren(statusLine(twin(s, 'status_message')));
    body.replaceChildren(
      note ?? '',
      h('div', { class: 'cards' }, devicePanel(s), systemPanel(s)),
      modePanel(s),
      eqPanel(s),
      gamesPanel(s),
    );
  }

  async function load(): Promise<void> {
    try {
      show(await invoke<SoundStudioStatus>('get_sound_studio_status'));
    } catch (err) {
      head?.replaceChildren(statusLine(pick(texts).failed + (err as Error).message, true));
    }
  }

  async function open(run: () => Promise<null>): Promise<void> {
    try {
      await run();
    } catch (err) {
      note = statusLine(pick(texts).failedAction + (err as Error).message, true);
      if (last) show(last);
    }
  }

  async function act(run: () => Promise<SoundStudioStatus>, long: boolean, progress?: string, profileChange = false): Promise<void> {
    if (busy) return;
    const tx = pick(texts);
    busy = 'busy';
    note = long ? h('div', { class: 'progress-note' }, h('progress', { 'aria-label': progress ?? tx.working }), statusLine(progress ?? tx.working)) : null;
    if (last) show(last);
    try {
      const s = await run();
      if (profileChange) editing = null;
      busy = null;
      note = null;
      show(s);
    } catch (err) {
      busy = null;
      note = statusLine(tx.failedAction + (err as Error).message, true);
      await load();
    }
  }

  return {
    id: 'sound-studio',
    get label() {
      return pick(texts).title;
    },
    mount(el) {
      const tx = pick(texts);
      head = h('div', {}, statusLine(tx.loading));
      body = h('div', { class: 'panels sound-studio' });
      note = null;
      el.replaceChildren(h('div', { class: 'screen-head' }, h('h1', {}, tx.title), head), body);
      void load();
    },
    unmount() {
      head = body = note = null;
    },
    refresh() {
      void load();
    },
  };
}
