// The crosshair studio: a live preview over a game-like background, the crosshair's
// shape and colour, the display it is centred on, saved profiles (each for a game or
// for every game) and whether the game watcher shows them by itself.
import { h } from '../dom';
import { pick, twin } from '../i18n';
import { invoke as realInvoke } from '../ipc';
import type { Screen } from '../screens';
import { badge, panel, statusLine } from '../widgets';
import { type CrosshairConfig, type NumberField, LIMITS, SIZE, STYLES, draw, parseHexColor, sanitize, toImageRgba } from './draw';

type Invoke = typeof realInvoke;

export interface CrosshairProfile {
  id: string;
  name: string;
  game_exe: string | null;
  game_label: string;
  config: CrosshairConfig;
}

export interface CrosshairDisplay {
  device_name: string;
  friendly_label: string;
  friendly_label_en?: string;
  is_primary: boolean;
  x: number;
  y: number;
  width: number;
  height: number;
}

export interface CrosshairStudioStatus {
  enabled: boolean;
  config: CrosshairConfig;
  active_profile_id: string | null;
  profiles: CrosshairProfile[];
  monitors: CrosshairDisplay[];
  auto_show_in_game: boolean;
  auto_switched_for_game: string | null;
  hotkey_label: string;
  status_message: string;
  status_message_en?: string | null;
}

export const BACKGROUNDS = ['desert', 'forest', 'night', 'sky'] as const;

const texts = {
  de: {
    title: 'Fadenkreuz',
    loading: 'Fadenkreuz-Studio wird gelesen …',
    failed: 'Das Fadenkreuz-Studio kann nicht gelesen werden: ',
    commandFailed: 'Nicht übernommen: ',
    show: 'Einblenden',
    hide: 'Ausblenden',
    live: 'Eingeblendet',
    hidden: 'Ausgeblendet',
    hotkey: (key: string) => `Umschalten mit ${key}`,
    previewTitle: 'Vorschau',
    previewNote: 'So zeichnet das Overlay das Fadenkreuz, Pixel für Pixel.',
    background: 'Hintergrund',
    backgrounds: { desert: 'Wüste', forest: 'Wald', night: 'Nacht', sky: 'Himmel' } as Record<string, string>,
    zoom: 'Vergrößerung',
    shapeTitle: 'Form und Farbe',
    style: 'Stil',
    styles: {
      classic: 'Klassisch',
      t_style: 'T-Form',
      dot: 'Punkt',
      circle_dot: 'Kreis mit Punkt',
      chevron: 'Winkel',
      x_cross: 'X-Kreuz',
    } as Record<string, string>,
    color: 'Farbe',
    colorInvalid: 'Keine Farbe – das Overlay zeichnet in Grün (#10F283).',
    fields: {
      opacity: 'Deckkraft (%)',
      line_length: 'Armlänge (px)',
      line_thickness: 'Armbreite (px)',
      center_gap: 'Abstand zur Mitte (px)',
      rotation_deg: 'Drehung (°)',
      dot_size: 'Punktgröße (px)',
      circle_radius: 'Kreisradius (px)',
      circle_thickness: 'Kreisbreite (px)',
      outline_thickness: 'Umrandung (px)',
      outline_opacity: 'Deckkraft Umrandung (%)',
      offset_x: 'Versatz rechts (px)',
      offset_y: 'Versatz unten (px)',
    } as Record<NumberField, string>,
    tStyle: 'Ohne oberen Arm (T-Form)',
    dot: 'Mittelpunkt',
    circle: 'Kreis',
    outline: 'Dunkle Umrandung',
    placeTitle: 'Bildschirm',
    monitor: 'Zentriert auf',
    primary: 'Hauptbildschirm',
    unknownMonitor: (name: string) => `${name} (nicht angeschlossen – Hauptbildschirm)`,
    profilesTitle: 'Profile',
    noProfiles: 'Noch keine Profile gespeichert.',
    active: 'aktiv',
    anyGame: 'jedes Spiel',
    noGame: 'nur von Hand',
    load: 'Laden',
    remove: 'Löschen',
    removeConfirm: (name: string) => `Profil „${name}“ löschen?`,
    saveTitle: 'Aktuelles Fadenkreuz als Profil speichern',
    name: 'Name',
    gameExe: 'Spiel (EXE, * für jedes)',
    gameLabel: 'Anzeigename des Spiels',
    save: 'Speichern',
    autoShow: 'Im Spiel automatisch einblenden (Profil des Spiels, sonst das für jedes Spiel)',
    autoFor: (game: string) => `Automatisch eingeblendet für ${game}`,
  },
  en: {
    title: 'Crosshair',
    loading: 'Reading the crosshair studio …',
    failed: 'The crosshair studio cannot be read: ',
    commandFailed: 'Not applied: ',
    show: 'Show',
    hide: 'Hide',
    live: 'Shown',
    hidden: 'Hidden',
    hotkey: (key: string) => `Toggle with ${key}`,
    previewTitle: 'Preview',
    previewNote: 'This is how the overlay draws the crosshair, pixel for pixel.',
    background: 'Background',
    backgrounds: { desert: 'Desert', forest: 'Forest', night: 'Night', sky: 'Sky' } as Record<string, string>,
    zoom: 'Zoom',
    shapeTitle: 'Shape and colour',
    style: 'Style',
    styles: {
      classic: 'Classic',
      t_style: 'T shape',
      dot: 'Dot',
      circle_dot: 'Circle with dot',
      chevron: 'Chevron',
      x_cross: 'X cross',
    } as Record<string, string>,
    color: 'Colour',
    colorInvalid: 'Not a colour – the overlay draws in green (#10F283).',
    fields: {
      opacity: 'Opacity (%)',
      line_length: 'Arm length (px)',
      line_thickness: 'Arm width (px)',
      center_gap: 'Gap to the centre (px)',
      rotation_deg: 'Rotation (°)',
      dot_size: 'Dot size (px)',
      circle_radius: 'Circle radius (px)',
      circle_thickness: 'Circle width (px)',
      outline_thickness: 'Outline (px)',
      outline_opacity: 'Outline opacity (%)',
      offset_x: 'Offset right (px)',
      offset_y: 'Offset down (px)',
    } as Record<NumberField, string>,
    tStyle: 'No upper arm (T shape)',
    dot: 'Centre dot',
    circle: 'Circle',
    outline: 'Dark outline',
    placeTitle: 'Display',
    monitor: 'Centred on',
    primary: 'Primary display',
    unknownMonitor: (name: string) => `${name} (not connected – primary display)`,
    profilesTitle: 'Profiles',
    noProfiles: 'No profiles saved yet.',
    active: 'active',
    anyGame: 'any game',
    noGame: 'by hand only',
    load: 'Load',
    remove: 'Delete',
    removeConfirm: (name: string) => `Delete profile "${name}"?`,
    saveTitle: 'Save the current crosshair as a profile',
    name: 'Name',
    gameExe: 'Game (EXE, * for any)',
    gameLabel: 'Game display name',
    save: 'Save',
    autoShow: 'Show automatically in games (the game’s profile, else the one for any game)',
    autoFor: (game: string) => `Shown automatically for ${game}`,
  },
};

const noticeTexts = {
  de: { shown: 'Fadenkreuz eingeblendet (Strg+Alt+C).', hidden: 'Fadenkreuz ausgeblendet.' },
  en: { shown: 'Crosshair shown (Ctrl+Alt+C).', hidden: 'Crosshair hidden.' },
};

/** What the page says after the shortcut or the tray toggled the crosshair: read back from the studio. */
export async function crosshairToggleNotice(invoke: Invoke = realInvoke): Promise<string> {
  const s = await invoke<CrosshairStudioStatus>('get_crosshair_studio_status');
  const tx = pick(noticeTexts);
  return s.enabled ? tx.shown : tx.hidden;
}

export interface CrosshairDeps {
  invoke?: Invoke;
  /** How long slider moves collect before the configuration is sent. */
  sendDelayMs?: number;
  confirm?: (question: string) => boolean;
}

/** A profile id from its name: what the program keeps of it, lower case, spaces as "_". */
export function profileIdFor(name: string): string {
  return name
    .trim()
    .toLowerCase()
    .replace(/[\\/\u0000-\u001f\u007f-\u009f]/g, '')
    .replace(/\s+/g, '_')
    .slice(0, 48);
}

const NUMBER_GROUPS: NumberField[][] = [
  ['opacity', 'line_length', 'line_thickness', 'center_gap', 'rotation_deg'],
  ['dot_size', 'circle_radius', 'circle_thickness'],
  ['outline_thickness', 'outline_opacity'],
  ['offset_x', 'offset_y'],
];

export function createCrosshairScreen(deps: CrosshairDeps = {}): Screen {
  const invoke = deps.invoke ?? realInvoke;
  const sendDelay = deps.sendDelayMs ?? 150;
  const confirmFn = deps.confirm ?? ((q: string) => window.confirm(q));
  let root: HTMLElement | null = null;
  let head: HTMLElement | null = null;
  let note: HTMLElement | null = null;
  let body: HTMLElement | null = null;
  let canvas: HTMLCanvasElement | null = null;
  let current: CrosshairStudioStatus | null = null;
  let editing: CrosshairConfig | null = null;
  let background: (typeof BACKGROUNDS)[number] = 'desert';
  let zoom = 1;
  let pending: ReturnType<typeof setTimeout> | null = null;
  const pictures = new Map<string, HTMLImageElement>();

  function picture(name: string): HTMLImageElement {
    let img = pictures.get(name);
    if (!img) {
      img = new Image();
      img.src = `/crosshair-previews/${name}.jpg`;
      img.addEventListener('load', () => paint());
      pictures.set(name, img);
    }
    return img;
  }

  /** The preview: the middle of the background and the crosshair, both one picture pixel to one screen pixel (or zoomed). */
  function paint(): void {
    if (!canvas || !editing) return;
    const ctx = canvas.getContext('2d');
    if (!ctx) return;
    const w = canvas.width;
    ctx.imageSmoothingEnabled = zoom === 1;
    ctx.fillStyle = '#222';
    ctx.fillRect(0, 0, w, w);
    const img = picture(background);
    if (img.complete && img.naturalWidth > 0) {
      const side = w / zoom;
      ctx.drawImage(img, (img.naturalWidth - side) / 2, (img.naturalHeight - side) / 2, side, side, 0, 0, w, w);
    }
    const c = sanitize(editing);
    const layer = document.createElement('canvas');
    layer.width = layer.height = SIZE;
    const lctx = layer.getContext('2d');
    if (!lctx) return;
    lctx.putImageData(new ImageData(toImageRgba(draw(c).bgra), SIZE, SIZE), 0, 0);
    ctx.imageSmoothingEnabled = false;
    const scaled = SIZE * zoom;
    const left = w / 2 + c.offset_x * zoom - scaled / 2;
    const top = w / 2 + c.offset_y * zoom - scaled / 2;
    ctx.drawImage(layer, 0, 0, SIZE, SIZE, Math.round(left), Math.round(top), scaled, scaled);
  }

  function fail(err: unknown): void {
    note?.replaceChildren(statusLine(pick(texts).commandFailed + (err as Error).message, true));
  }

  /** Runs a command; its reply redraws the screen, or (while the user edits the shape) only the head. */
  async function run(reply: Promise<CrosshairStudioStatus>, whole = true): Promise<void> {
    try {
      const s = await reply;
      if (whole) show(s);
      else {
        current = s;
        head?.replaceChildren(...headContent(s));
      }
    } catch (err) {
      fail(err);
    }
  }

  function send(): void {
    if (pending) clearTimeout(pending);
    pending = setTimeout(() => {
      pending = null;
      if (editing) void run(invoke<CrosshairStudioStatus>('update_crosshair_config', { config: sanitize(editing) }), false);
    }, sendDelay);
  }

  function change(patch: Partial<CrosshairConfig>): void {
    if (!editing) return;
    editing = { ...editing, ...patch };
    paint();
    send();
  }

  function headContent(s: CrosshairStudioStatus): Node[] {
    const tx = pick(texts);
    const toggle = h('button', { type: 'button', class: s.enabled ? '' : 'primary', 'data-action': 'toggle' }, s.enabled ? tx.hide : tx.show);
    toggle.addEventListener('click', () => void run(invoke<CrosshairStudioStatus>('set_crosshair_enabled', { enabled: !s.enabled })));
    const failedText = /konnte nicht|nicht gespeichert|nicht gezeichnet/.test(s.status_message);
    return [
      h('h1', {}, tx.title),
      h('p', {}, badge(s.enabled ? tx.live : tx.hidden, s.enabled ? 'on' : ''), ' ', h('span', { class: 'muted' }, tx.hotkey(s.hotkey_label))),
      statusLine(twin(s, 'status_message'), failedText),
      toggle,
    ];
  }

  function numberRow(field: NumberField, c: CrosshairConfig): HTMLElement {
    const tx = pick(texts);
    const [lo, hi] = LIMITS[field];
    const value = h('output', {}, String(c[field]));
    const slider = h('input', { type: 'range', name: field, min: lo, max: hi, step: 1, value: c[field] }) as HTMLInputElement;
    slider.addEventListener('input', () => {
      value.textContent = slider.value;
      change({ [field]: Number(slider.value) } as Partial<CrosshairConfig>);
    });
    return h('label', { class: 'field crosshair-slider' }, h('span', {}, tx.fields[field]), slider, value);
  }

  function check(name: keyof CrosshairConfig, label: string, checked: boolean): HTMLElement {
    const box = h('input', { type: 'checkbox', name, checked }) as HTMLInputElement;
    box.addEventListener('change', () => change({ [name]: box.checked } as Partial<CrosshairConfig>));
    return h('label', { class: 'check' }, box, h('span', {}, label));
  }

  function shapePanel(c: CrosshairConfig): HTMLElement {
    const tx = pick(texts);
    const style = h('select', { name: 'style' }, ...STYLES.map((s) => h('option', { value: s, selected: s === c.style }, tx.styles[s]))) as HTMLSelectElement;
    style.addEventListener('change', () => change({ style: style.value }));
    const hex = h('input', { type: 'text', name: 'color_hex', value: c.color_hex, size: 9, spellcheck: 'false' }) as HTMLInputElement;
    const parsed = parseHexColor(c.color_hex);
    const swatch = h('input', {
      type: 'color',
      name: 'color_pick',
      value: parsed ? '#' + parsed.map((v) => v.toString(16).padStart(2, '0')).join('') : '#10f283',
    }) as HTMLInputElement;
    const colorNote = h('span', { class: 'muted' }, parsed ? '' : tx.colorInvalid);
    hex.addEventListener('input', () => {
      const ok = parseHexColor(hex.value);
      colorNote.textContent = ok ? '' : tx.colorInvalid;
      if (ok) swatch.value = '#' + ok.map((v) => v.toString(16).padStart(2, '0')).join('');
      change({ color_hex: hex.value });
    });
    swatch.addEventListener('input', () => {
      hex.value = swatch.value.toUpperCase();
      colorNote.textContent = '';
      change({ color_hex: hex.value });
    });
    return panel(
      tx.shapeTitle,
      h('label', { class: 'field' }, h('span', {}, tx.style), style),
      h('label', { class: 'field' }, h('span', {}, tx.color), swatch, hex, colorNote),
      ...NUMBER_GROUPS[0].map((f) => numberRow(f, c)),
      check('t_style', tx.tStyle, c.t_style),
      check('dot_enabled', tx.dot, c.dot_enabled),
      numberRow('dot_size', c),
      check('circle_enabled', tx.circle, c.circle_enabled),
      ...NUMBER_GROUPS[1].slice(1).map((f) => numberRow(f, c)),
      check('outline_enabled', tx.outline, c.outline_enabled),
      ...NUMBER_GROUPS[2].map((f) => numberRow(f, c)),
    );
  }

  function placePanel(s: CrosshairStudioStatus, c: CrosshairConfig): HTMLElement {
    const tx = pick(texts);
    const options: [string, string][] = [['PRIMARY', tx.primary], ...s.monitors.map((m): [string, string] => [m.device_name, twin(m, 'friendly_label')])];
    if (!options.some(([v]) => v === c.target_monitor)) options.push([c.target_monitor, tx.unknownMonitor(c.target_monitor)]);
    const select = h('select', { name: 'target_monitor' }, ...options.map(([v, label]) => h('option', { value: v, selected: v === c.target_monitor }, label))) as HTMLSelectElement;
    select.addEventListener('change', () => change({ target_monitor: select.value }));
    return panel(tx.placeTitle, h('label', { class: 'field' }, h('span', {}, tx.monitor), select), ...NUMBER_GROUPS[3].map((f) => numberRow(f, c)));
  }

  function previewPanel(): HTMLElement {
    const tx = pick(texts);
    canvas = h('canvas', { width: 380, height: 380, class: 'crosshair-preview', 'aria-label': tx.previewTitle }) as HTMLCanvasElement;
    const bg = h('select', { name: 'background' }, ...BACKGROUNDS.map((b) => h('option', { value: b, selected: b === background }, tx.backgrounds[b]))) as HTMLSelectElement;
    bg.addEventListener('change', () => {
      background = bg.value as (typeof BACKGROUNDS)[number];
      paint();
    });
    const zoomSelect = h('select', { name: 'zoom' }, ...[1, 2, 4].map((z) => h('option', { value: z, selected: z === zoom }, `${z}×`))) as HTMLSelectElement;
    zoomSelect.addEventListener('change', () => {
      zoom = Number(zoomSelect.value);
      paint();
    });
    return panel(
      tx.previewTitle,
      canvas,
      h('div', { class: 'crosshair-preview-options' }, h('label', { class: 'field' }, h('span', {}, tx.background), bg), h('label', { class: 'field' }, h('span', {}, tx.zoom), zoomSelect)),
      h('p', { class: 'note' }, tx.previewNote),
    );
  }

  function profilesPanel(s: CrosshairStudioStatus): HTMLElement {
    const tx = pick(texts);
    const rows = s.profiles.map((p) => {
      const load = h('button', { type: 'button', 'data-action': 'load' }, tx.load);
      load.addEventListener('click', () => void run(invoke<CrosshairStudioStatus>('select_crosshair_profile', { profileId: p.id })));
      const del = h('button', { type: 'button', 'data-action': 'delete' }, tx.remove);
      del.addEventListener('click', () => {
        if (confirmFn(tx.removeConfirm(p.name))) void run(invoke<CrosshairStudioStatus>('delete_crosshair_profile', { profileId: p.id }));
      });
      const game = p.game_exe === null ? tx.noGame : p.game_exe === '*' ? tx.anyGame : p.game_label ? `${p.game_label} (${p.game_exe})` : p.game_exe;
      return h(
        'li',
        { 'data-profile': p.id },
        h('strong', {}, p.name),
        ' ',
        p.id === s.active_profile_id ? badge(tx.active, 'on') : null,
        h('span', { class: 'muted' }, ` · ${game}`),
        h('span', { class: 'row-actions' }, load, del),
      );
    });
    const active = s.profiles.find((p) => p.id === s.active_profile_id);
    const name = h('input', { type: 'text', name: 'profile_name', value: active?.name ?? '', maxlength: 48 }) as HTMLInputElement;
    const exe = h('input', { type: 'text', name: 'game_exe', value: active?.game_exe ?? '', placeholder: 'cs2.exe' }) as HTMLInputElement;
    const label = h('input', { type: 'text', name: 'game_label', value: active?.game_label ?? '' }) as HTMLInputElement;
    const save = h('button', { type: 'button', class: 'primary', 'data-action': 'save' }, tx.save);
    save.addEventListener('click', () => {
      if (!editing) return;
      const exeText = exe.value.trim();
      const profile: CrosshairProfile = {
        id: profileIdFor(name.value),
        name: name.value,
        game_exe: exeText === '' ? null : exeText,
        game_label: label.value,
        config: sanitize(editing),
      };
      void run(invoke<CrosshairStudioStatus>('save_crosshair_profile', { profile }));
    });
    const auto = h('input', { type: 'checkbox', name: 'auto_show', checked: s.auto_show_in_game }) as HTMLInputElement;
    auto.addEventListener('change', () => void run(invoke<CrosshairStudioStatus>('set_crosshair_auto_show', { enabled: auto.checked })));
    return panel(
      tx.profilesTitle,
      rows.length ? h('ul', { class: 'crosshair-profiles' }, ...rows) : h('p', { class: 'muted' }, tx.noProfiles),
      h('label', { class: 'check' }, auto, h('span', {}, tx.autoShow)),
      s.auto_switched_for_game ? h('p', {}, badge(tx.autoFor(s.auto_switched_for_game), 'on')) : null,
      h('h3', {}, tx.saveTitle),
      h('label', { class: 'field' }, h('span', {}, tx.name), name),
      h('label', { class: 'field' }, h('span', {}, tx.gameExe), exe),
      h('label', { class: 'field' }, h('span', {}, tx.gameLabel), label),
      h('div', { class: 'actions' }, save),
    );
  }

  function show(s: CrosshairStudioStatus): void {
    current = s;
    editing = { ...s.config };
    if (!head || !body) return;
    head.replaceChildren(...headContent(s));
    note?.replaceChildren();
    body.replaceChildren(
      h('div', { class: 'crosshair-layout' }, h('div', {}, previewPanel(), placePanel(s, s.config)), shapePanel(s.config)),
      profilesPanel(s),
    );
    paint();
  }

  async function load(): Promise<void> {
    const tx = pick(texts);
    if (!current) head?.replaceChildren(h('h1', {}, tx.title), statusLine(tx.loading));
    try {
      show(await invoke<CrosshairStudioStatus>('get_crosshair_studio_status'));
    } catch (err) {
      head?.replaceChildren(h('h1', {}, tx.title), statusLine(tx.failed + (err as Error).message, true));
    }
  }

  return {
    id: 'crosshair',
    get label() {
      return pick(texts).title;
    },
    mount(el) {
      root = el;
      head = h('div', { class: 'screen-head crosshair-head' });
      note = h('div', {});
      body = h('div', { class: 'panels' });
      current = null;
      root.replaceChildren(head, note, body);
      void load();
    },
    unmount() {
      if (pending) {
        clearTimeout(pending);
        pending = null;
        if (editing) void invoke('update_crosshair_config', { config: sanitize(editing) }).catch(() => undefined);
      }
      root = head = note = body = canvas = null;
    },
    refresh() {
      void load();
    },
  };
}
