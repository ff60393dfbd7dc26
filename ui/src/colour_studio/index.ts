// The colour studio: saved profiles with their game, a profile editor with sliders,
// the ramp the profile writes as a chart, a preview of colours through it, the
// automatic per-game switch, and the status of display clarity with its settings.
import './colour_studio.css';
import { h } from '../dom';
import { pick, twin } from '../i18n';
import { invoke as realInvoke } from '../ipc';
import type { Screen } from '../screens';
import type { AppSettings } from '../types';
import { badge, facts, panel, statusLine } from '../widgets';
import {
  neutralProfile,
  previewColour,
  profileRamp,
  type ColorProfile,
  type ColorStudioStatus,
  type DisplayClarityConfig,
  type DisplayClarityStatus,
  type MonitorInfo,
} from './model';

type Invoke = typeof realInvoke;

const texts = {
  de: {
    title: 'Farbstudio',
    loading: 'Farbstudio wird gelesen …',
    failed: 'Das Farbstudio kann nicht gelesen werden: ',
    neutral: 'Neutrale Farben',
    outputs: 'Ausgänge',
    nvapi: 'NVIDIA Digital Vibrance',
    matrix: '5×5-Farbmatrix (Vollbild)',
    lut: '16-Bit-Gamma-LUT',
    available: 'verfügbar',
    missing: 'nicht verfügbar',
    vibranceNow: 'Vibrance jetzt (Standard)',
    autoGame: 'Automatisch für Spiel',
    none: '—',
    profiles: 'Profile',
    noProfiles: 'Noch keine Profile gespeichert.',
    game: 'Spiel',
    target: 'Monitor',
    active: 'aktiv',
    apply: 'Anwenden',
    edit: 'Bearbeiten',
    remove: 'Löschen',
    newProfile: 'Neues Profil',
    newName: 'Neues Profil',
    editor: 'Profil bearbeiten',
    name: 'Name',
    gameExe: 'Spiel-Datei (z. B. cs2.exe)',
    gameLabel: 'Spielname',
    accent: 'Akzentfarbe',
    primary: 'Primärer Monitor',
    all: 'Alle Monitore',
    gamma: 'Gamma',
    blackEq: 'Schwarz-Equalizer',
    contrast: 'Kontrast',
    exposure: 'Belichtung',
    vibrance: 'Digital Vibrance (%)',
    saturation: 'Sättigung (%)',
    foliage: 'Vegetationsfilter',
    temperature: 'Farbtemperatur',
    red: 'Rot',
    green: 'Grün',
    blue: 'Blau',
    preview: 'Vorschau live',
    save: 'Speichern',
    saveApply: 'Speichern und anwenden',
    working: 'Wird angewendet …',
    chart: 'Gamma-Kurve des Profils',
    chartLabel: 'Ausgangswert je Eingangsstufe für Rot, Grün und Blau; die Diagonale ist neutral',
    swatches: 'Farben mit diesem Profil (links vorher, rechts nachher)',
    options: 'Automatik',
    autoSwitch: 'Profil beim Spielstart automatisch wechseln',
    resetOnExit: 'Beim Beenden neutrale Farben herstellen',
    commandFailed: 'Fehlgeschlagen: ',
    deleteAsk: (n: string) => `Profil „${n}“ löschen?`,
    clarity: 'Display-Klarheit',
    clarityOn: 'eingeschaltet',
    clarityOff: 'ausgeschaltet',
    clarityMonitors: 'Aktiv auf',
    clarityHint: 'Ein- und Ausschalten mit Strg+Alt+B. Geänderte Werte gelten beim nächsten Einschalten.',
    shadowLift: 'Schatten-Anhebung',
    brightness: 'Helligkeit',
    warm: 'Augenschonend warm',
    claritySave: 'Klarheit-Einstellungen speichern',
    claritySaved: 'Gespeichert — gilt beim nächsten Einschalten.',
  },
  en: {
    title: 'Colour studio',
    loading: 'Reading the colour studio …',
    failed: 'The colour studio cannot be read: ',
    neutral: 'Neutral colours',
    outputs: 'Outputs',
    nvapi: 'NVIDIA digital vibrance',
    matrix: '5×5 colour matrix (fullscreen)',
    lut: '16-bit gamma LUT',
    available: 'available',
    missing: 'not available',
    vibranceNow: 'Vibrance now (default)',
    autoGame: 'Automatic for game',
    none: '—',
    profiles: 'Profiles',
    noProfiles: 'No profiles saved yet.',
    game: 'Game',
    target: 'Monitor',
    active: 'active',
    apply: 'Apply',
    edit: 'Edit',
    remove: 'Delete',
    newProfile: 'New profile',
    newName: 'New profile',
    editor: 'Edit profile',
    name: 'Name',
    gameExe: 'Game file (e.g. cs2.exe)',
    gameLabel: 'Game name',
    accent: 'Accent colour',
    primary: 'Primary monitor',
    all: 'All monitors',
    gamma: 'Gamma',
    blackEq: 'Black equaliser',
    contrast: 'Contrast',
    exposure: 'Exposure',
    vibrance: 'Digital vibrance (%)',
    saturation: 'Saturation (%)',
    foliage: 'Foliage filter',
    temperature: 'Colour temperature',
    red: 'Red',
    green: 'Green',
    blue: 'Blue',
    preview: 'Live preview',
    save: 'Save',
    saveApply: 'Save and apply',
    working: 'Applying …',
    chart: 'The profile\u2019s gamma curve',
    chartLabel: 'Output level per input step for red, green and blue; the diagonal is neutral',
    swatches: 'Colours with this profile (left before, right after)',
    options: 'Automatic',
    autoSwitch: 'Switch the profile automatically when a game starts',
    resetOnExit: 'Restore neutral colours on exit',
    commandFailed: 'Failed: ',
    deleteAsk: (n: string) => `Delete profile “${n}”?`,
    clarity: 'Display clarity',
    clarityOn: 'on',
    clarityOff: 'off',
    clarityMonitors: 'Active on',
    clarityHint: 'Switch on and off with Ctrl+Alt+B. Changed values take effect at the next switch-on.',
    shadowLift: 'Shadow lift',
    brightness: 'Brightness',
    warm: 'Warm eye care',
    claritySave: 'Save clarity settings',
    claritySaved: 'Saved — takes effect at the next switch-on.',
  },
};

/** A status line that reports a failure rather than a state. */
export function isFailureLine(line: string): boolean {
  return line.includes('fehlgeschlagen') || line.includes('nicht angewendet') || line.includes('nicht gespeichert') ||
    line.includes('nicht beiseitegelegt');
}

interface Slider {
  key: keyof ColorProfile;
  label: string;
  min: number;
  max: number;
  step: number;
}

function sliders(): Slider[] {
  const tx = pick(texts);
  return [
    { key: 'hardware_gamma', label: tx.gamma, min: 0.5, max: 2.2, step: 0.01 },
    { key: 'black_equalizer', label: tx.blackEq, min: 0, max: 1, step: 0.01 },
    { key: 'contrast', label: tx.contrast, min: 0.5, max: 1.6, step: 0.01 },
    { key: 'exposure', label: tx.exposure, min: -0.3, max: 0.3, step: 0.01 },
    { key: 'digital_vibrance', label: tx.vibrance, min: 0, max: 300, step: 1 },
    { key: 'saturation', label: tx.saturation, min: 0, max: 300, step: 1 },
    { key: 'foliage_filter', label: tx.foliage, min: -50, max: 50, step: 1 },
    { key: 'temperature', label: tx.temperature, min: -50, max: 50, step: 1 },
    { key: 'red_gain', label: tx.red, min: 0.5, max: 1.5, step: 0.01 },
    { key: 'green_gain', label: tx.green, min: 0.5, max: 1.5, step: 0.01 },
    { key: 'blue_gain', label: tx.blue, min: 0.5, max: 1.5, step: 0.01 },
  ];
}

function targetLabel(target: string, monitors: MonitorInfo[]): string {
  const tx = pick(texts);
  if (target.toUpperCase() === 'PRIMARY') return tx.primary;
  if (target.toUpperCase() === 'ALL') return tx.all;
  const monitor = monitors.find((m) => m.device_name.toUpperCase() === target.toUpperCase());
  return monitor ? twin(monitor, 'friendly_label') : target;
}

/** The profile's ramp as an SVG chart: one line per channel over the neutral diagonal. */
export function rampChart(p: ColorProfile): SVGSVGElement {
  const tx = pick(texts);
  const ns = 'http://www.w3.org/2000/svg';
  const svg = document.createElementNS(ns, 'svg');
  svg.setAttribute('viewBox', '0 0 256 256');
  svg.setAttribute('class', 'ramp-chart');
  svg.setAttribute('role', 'img');
  svg.setAttribute('aria-label', tx.chartLabel);
  const line = (points: string, cls: string) => {
    const el = document.createElementNS(ns, 'polyline');
    el.setAttribute('points', points);
    el.setAttribute('class', cls);
    svg.append(el);
  };
  line('0,256 256,0', 'ramp-neutral');
  const [r, g, b] = profileRamp(p);
  const pts = (ch: number[]) => ch.map((v, i) => `${i},${(256 - (v / 65535) * 256).toFixed(1)}`).join(' ');
  line(pts(r), 'ramp-red');
  line(pts(g), 'ramp-green');
  line(pts(b), 'ramp-blue');
  return svg;
}

const SAMPLES: [number, number, number][] = [
  [20, 20, 24],
  [60, 62, 70],
  [128, 128, 128],
  [200, 200, 200],
  [196, 62, 48],
  [64, 140, 72],
  [52, 96, 180],
  [230, 190, 150],
];

function swatches(p: ColorProfile, nvapi: boolean): HTMLElement {
  const rgb = (c: number[]) => `rgb(${c[0]}, ${c[1]}, ${c[2]})`;
  return h(
    'div',
    { class: 'swatches' },
    ...SAMPLES.map((c) =>
      h(
        'div',
        { class: 'swatch' },
        h('span', { style: `background: ${rgb(c)}` }),
        h('span', { style: `background: ${rgb(previewColour(c, p, nvapi))}` }),
      ),
    ),
  );
}

export interface ColourStudioDeps {
  invoke?: Invoke;
  newId?: () => string;
  confirm?: (question: string) => boolean;
}

export function createColourStudioScreen(deps: ColourStudioDeps = {}): Screen {
  const invoke = deps.invoke ?? realInvoke;
  const newId = deps.newId ?? (() => `p-${Date.now().toString(36)}-${Math.random().toString(36).slice(2, 8)}`);
  const ask = deps.confirm ?? ((q: string) => window.confirm(q));
  let root: HTMLElement | null = null;
  let status: HTMLElement | null = null;
  let body: HTMLElement | null = null;
  let studio: ColorStudioStatus | null = null;
  let clarity: DisplayClarityStatus | null = null;
  let editing: ColorProfile | null = null;
  let dirty = false;
  let busy = false;

  function say(line: string, error = isFailureLine(line)): void {
    status?.replaceChildren(statusLine(line, error));
  }

  async function run(call: () => Promise<ColorStudioStatus>, saves = false): Promise<void> {
    if (busy) return;
    busy = true;
    const tx = pick(texts);
    say(tx.working, false);
    try {
      studio = await call();
      if (saves) dirty = false;
      render();
      say(twin(studio, 'status_message'));
    } catch (err) {
      say(tx.commandFailed + (err as Error).message, true);
    } finally {
      busy = false;
    }
  }

  function outputsPanel(s: ColorStudioStatus): HTMLElement {
    const tx = pick(texts);
    const flag = (on: boolean) => badge(on ? tx.available : tx.missing, on ? 'on' : 'warn');
    return panel(
      tx.outputs,
      facts([
        [tx.nvapi, flag(s.nvapi_vibrance_available)],
        [tx.matrix, flag(s.matrix_5x5_available)],
        [tx.lut, flag(s.gamma_lut_supported)],
        [tx.vibranceNow, `${s.current_nv_vibrance} % (${s.default_nv_vibrance} %)`],
        [tx.autoGame, s.auto_switched_for_game ?? tx.none],
      ]),
    );
  }

  function clarityPanel(c: DisplayClarityStatus): HTMLElement {
    const tx = pick(texts);
    const labels = c.applied_monitors.map((n) => targetLabel(n, c.monitors));
    const note = h('div', {});
    const fields: [keyof DisplayClarityConfig, string, number, number, number][] = [
      ['shadow_lift', tx.shadowLift, 0, 1, 0.01],
      ['contrast', tx.contrast, 0.85, 1.35, 0.01],
      ['brightness', tx.brightness, 0.7, 1.25, 0.01],
      ['warm_eye_care', tx.warm, 0, 0.6, 0.01],
    ];
    const values: Partial<DisplayClarityConfig> = {};
    const inputs = fields.map(([key, label, min, max, step]) => {
      const out = h('output', {}, String(c.config[key]));
      const input = h('input', { type: 'range', name: `clarity_${key}`, min, max, step, value: String(c.config[key]) });
      input.addEventListener('input', () => {
        (values as Record<string, number>)[key] = Number(input.value);
        out.textContent = input.value;
      });
      return h('label', { class: 'slider' }, h('span', {}, label), input, out);
    });
    const target = targetSelect(c.config.target_monitor, c.monitors, (v) => (values.target_monitor = v));
    const save = h('button', { type: 'button' }, tx.claritySave);
    save.addEventListener('click', async () => {
      save.disabled = true;
      try {
        const settings = await invoke<AppSettings>('get_app_settings');
        const next = { ...settings, display_clarity: { ...settings.display_clarity, ...values } };
        await invoke<null>('save_app_settings', { settings: next });
        note.replaceChildren(statusLine(tx.claritySaved));
      } catch (err) {
        note.replaceChildren(statusLine(tx.commandFailed + (err as Error).message, true));
      } finally {
        save.disabled = false;
      }
    });
    return panel(
      tx.clarity,
      h('p', {}, badge(c.config.enabled ? tx.clarityOn : tx.clarityOff, c.config.enabled ? 'on' : ''), ' ', twin(c as { status_message: string }, 'status_message')),
      facts([
        [tx.clarityMonitors, labels.length ? labels.join(', ') : tx.none],
        [tx.lut, badge(c.gamma_lut_supported ? tx.available : tx.missing, c.gamma_lut_supported ? 'on' : 'warn')],
      ]),
      h('p', { class: 'note' }, tx.clarityHint),
      h('div', { class: 'slider-grid' }, ...inputs, target),
      h('div', { class: 'actions' }, save),
      note,
    );
  }

  function targetSelect(current: string, monitors: MonitorInfo[], onChange: (v: string) => void): HTMLElement {
    const tx = pick(texts);
    const options: [string, string][] = [
      ['PRIMARY', tx.primary],
      ['ALL', tx.all],
      ...monitors.map((m): [string, string] => [m.device_name, twin(m, 'friendly_label')]),
    ];
    if (!options.some(([v]) => v.toUpperCase() === current.toUpperCase())) options.push([current, current]);
    const select = h(
      'select',
      { name: 'target_monitor' },
      ...options.map(([v, l]) => h('option', { value: v, selected: v.toUpperCase() === current.toUpperCase() }, l)),
    );
    select.addEventListener('change', () => onChange(select.value));
    return h('label', { class: 'field' }, h('span', {}, tx.target), select);
  }

  function profilesPanel(s: ColorStudioStatus): HTMLElement {
    const tx = pick(texts);
    const add = h('button', { type: 'button' }, tx.newProfile);
    add.addEventListener('click', () => {
      editing = neutralProfile(newId(), tx.newName);
      dirty = true;
      render();
    });
    const rows = s.profiles.map((p) => {
      const apply = h('button', { type: 'button', class: 'primary' }, tx.apply);
      apply.addEventListener('click', () => void run(() => invoke<ColorStudioStatus>('apply_color_profile', { id: p.id })));
      const edit = h('button', { type: 'button' }, tx.edit);
      edit.addEventListener('click', () => {
        editing = { ...p };
        dirty = false;
        render();
      });
      const remove = h('button', { type: 'button' }, tx.remove);
      remove.addEventListener('click', () => {
        if (ask(tx.deleteAsk(p.name))) void run(() => invoke<ColorStudioStatus>('delete_color_profile', { id: p.id }));
      });
      return h(
        'li',
        { class: 'profile', 'data-profile': p.id, style: `border-left-color: ${p.accent_hex}` },
        h(
          'div',
          { class: 'profile-name' },
          p.name,
          ' ',
          s.active_profile_id === p.id ? badge(tx.active, 'on') : null,
        ),
        h('div', { class: 'muted' }, [p.game_label || p.game_exe || '', targetLabel(p.target_monitor, s.monitors)].filter(Boolean).join(' · ')),
        h('div', { class: 'actions' }, apply, edit, remove),
      );
    });
    return panel(
      tx.profiles,
      rows.length ? h('ul', { class: 'profiles' }, ...rows) : h('p', { class: 'note' }, tx.noProfiles),
      h('div', { class: 'actions' }, add),
    );
  }

  function editorPanel(s: ColorStudioStatus, p: ColorProfile): HTMLElement {
    const tx = pick(texts);
    const chartBox = h('div', { class: 'ramp' }, rampChart(p));
    const swatchBox = h('div', {}, swatches(p, s.nvapi_vibrance_available));
    const redraw = () => {
      chartBox.replaceChildren(rampChart(p));
      swatchBox.replaceChildren(swatches(p, s.nvapi_vibrance_available));
    };
    const text = (key: 'name' | 'game_label' | 'accent_hex', label: string, type = 'text') => {
      const input = h('input', { type, name: key, value: p[key] });
      input.addEventListener('input', () => {
        p[key] = input.value;
        dirty = true;
      });
      return h('label', { class: 'field' }, h('span', {}, label), input);
    };
    const exe = h('input', { type: 'text', name: 'game_exe', value: p.game_exe ?? '' });
    exe.addEventListener('input', () => {
      p.game_exe = exe.value.trim() ? exe.value : null;
      dirty = true;
    });
    const ranges = sliders().map((sl) => {
      const out = h('output', {}, String(p[sl.key]));
      const input = h('input', { type: 'range', name: sl.key, min: sl.min, max: sl.max, step: sl.step, value: String(p[sl.key]) });
      input.addEventListener('input', () => {
        (p as unknown as Record<string, number>)[sl.key] = Number(input.value);
        out.textContent = input.value;
        dirty = true;
        redraw();
      });
      return h('label', { class: 'slider' }, h('span', {}, sl.label), input, out);
    });
    const preview = h('button', { type: 'button' }, tx.preview);
    preview.addEventListener('click', () => void run(() => invoke<ColorStudioStatus>('preview_color_profile', { profile: p })));
    const save = h('button', { type: 'button' }, tx.save);
    save.addEventListener('click', () => void run(() => invoke<ColorStudioStatus>('save_color_profile', { profile: p, applyNow: false }), true));
    const saveApply = h('button', { type: 'button', class: 'primary' }, tx.saveApply);
    saveApply.addEventListener('click', () => void run(() => invoke<ColorStudioStatus>('save_color_profile', { profile: p, applyNow: true }), true));
    return panel(
      tx.editor,
      h(
        'div',
        { class: 'editor' },
        h(
          'div',
          {},
          h('div', { class: 'slider-grid' },
            text('name', tx.name),
            h('label', { class: 'field' }, h('span', {}, tx.gameExe), exe),
            text('game_label', tx.gameLabel),
            text('accent_hex', tx.accent, 'color'),
            targetSelect(p.target_monitor, s.monitors, (v) => {
              p.target_monitor = v;
              dirty = true;
            }),
          ),
          h('div', { class: 'slider-grid' }, ...ranges),
        ),
        h(
          'div',
          { class: 'editor-side' },
          h('h3', {}, tx.chart),
          chartBox,
          h(
            'div',
            { class: 'legend' },
            ...([['#e5484d', tx.red], ['#30a46c', tx.green], ['#3e63dd', tx.blue]] as const).map(([c, l]) =>
              h('span', {}, h('i', { style: `background: ${c}` }), l),
            ),
          ),
          h('h3', {}, tx.swatches),
          swatchBox,
        ),
      ),
      h('div', { class: 'actions' }, preview, save, saveApply),
    );
  }

  function optionsPanel(s: ColorStudioStatus): HTMLElement {
    const tx = pick(texts);
    const box = (name: string, label: string, checked: boolean, send: (enabled: boolean) => Promise<ColorStudioStatus>) => {
      const input = h('input', { type: 'checkbox', name, checked });
      input.addEventListener('change', () => void run(() => send(input.checked)));
      return h('label', { class: 'check' }, input, label);
    };
    return panel(
      tx.options,
      box('auto_switch', tx.autoSwitch, s.auto_switch_enabled, (enabled) =>
        invoke<ColorStudioStatus>('set_color_auto_switch', { enabled }),
      ),
      box('reset_on_exit', tx.resetOnExit, s.reset_on_exit, (enabled) =>
        invoke<ColorStudioStatus>('set_color_reset_on_exit', { enabled }),
      ),
    );
  }

  function render(): void {
    if (!body || !studio) return;
    if (!editing) editing = studio.profiles.find((p) => p.id === studio!.active_profile_id) ?? studio.profiles[0] ?? null;
    const editorProfile = editing ?? neutralProfile(newId(), pick(texts).newName);
    editing = editorProfile;
    body.replaceChildren(
      h('div', { class: 'cards' }, outputsPanel(studio), clarity ? clarityPanel(clarity) : null, optionsPanel(studio)),
      h('div', { class: 'studio' }, profilesPanel(studio), editorPanel(studio, editorProfile)),
    );
  }

  async function load(): Promise<void> {
    const tx = pick(texts);
    say(tx.loading, false);
    try {
      const [s, c] = await Promise.all([
        invoke<ColorStudioStatus>('get_color_studio_status'),
        invoke<DisplayClarityStatus>('get_display_clarity_status'),
      ]);
      studio = s;
      clarity = c;
      render();
      say(twin(s, 'status_message'));
    } catch (err) {
      say(tx.failed + (err as Error).message, true);
    }
  }

  return {
    id: 'colours',
    get label() {
      return pick(texts).title;
    },
    mount(el) {
      const tx = pick(texts);
      root = el;
      const neutral = h('button', { type: 'button' }, tx.neutral);
      neutral.addEventListener('click', () => void run(() => invoke<ColorStudioStatus>('reset_color_studio', {})));
      status = h('div', {});
      body = h('div', { class: 'panels colour-studio' });
      root.replaceChildren(h('div', { class: 'screen-head' }, h('h1', {}, tx.title), status, neutral), body);
      void load();
    },
    unmount() {
      root = status = body = null;
    },
    refresh() {
      void load();
    },
    hasUnsavedChanges() {
      return dirty;
    },
  };
}
