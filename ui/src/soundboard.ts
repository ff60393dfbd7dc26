// The soundboard: the grid of imported sounds with play, volume, name and hotkey,
// the import with its notes per file, the stop and voice hotkeys, the output
// options and how full the shared sample pool is.
import { h } from './dom';
import { pick } from './i18n';
import { invoke as realInvoke } from './ipc';
import type { Screen } from './screens';
import { badge, facts, panel, rangeSlider, statusLine } from './widgets';

type Invoke = typeof realInvoke;

export interface Hotkey {
  mods: number;
  vk: number;
  label: string;
}

export interface SoundStatusEntry {
  id: string;
  name: string;
  duration_s: number;
  volume: number;
  hotkey: Hotkey | null;
  available: boolean;
}

export interface SoundboardStatus {
  sounds: SoundStatusEntry[];
  monitor: boolean;
  monitor_volume: number;
  board_volume: number;
  stop_hotkey: Hotkey | null;
  voice_hotkey: Hotkey | null;
  failed_hotkeys: string[];
  pool_used_pct: number;
  max_sounds: number;
  loading: boolean;
  mic_ready: boolean;
  engine_ready: boolean;
  save_error: string | null;
}

export interface AddSoundsResult {
  status: SoundboardStatus;
  added: number;
  notes: string[];
}

const texts = {
  de: {
    title: 'Soundboard',
    loading: 'Soundboard wird gelesen …',
    decoding: 'Die gespeicherten Sounds werden geladen …',
    failed: 'Das Soundboard kann nicht gelesen werden: ',
    stateTitle: 'Zustand',
    engine: 'Verbindung zum Mikrofon-Plugin',
    ready: 'bereit',
    notReady: 'nicht verfügbar – Sounds nur lokal',
    mic: 'Mikrofon für den Stimmverzerrer',
    micReady: 'eingerichtet',
    micMissing: 'nicht eingerichtet',
    count: 'Sounds',
    pool: 'Speicher für Sounds',
    optionsTitle: 'Wiedergabe',
    monitor: 'Auch über die eigenen Lautsprecher abspielen',
    monitorVolume: 'Lautstärke der eigenen Wiedergabe',
    boardVolume: 'Lautstärke im Mikrofon',
    hotkeysTitle: 'Globale Tastenkürzel',
    stopKey: 'Alle Sounds stoppen',
    voiceKey: 'Stimmeffekt ein/aus',
    none: 'keins',
    set: 'Festlegen',
    clear: 'Entfernen',
    press: 'Tastenkombination drücken … (Esc bricht ab)',
    failedHotkeys: 'Nicht registriert (von einem anderen Programm belegt): ',
    add: 'Sounds hinzufügen',
    importing: 'Sounds werden geprüft, decodiert und kopiert …',
    added: (n: number) => (n === 1 ? '1 Sound hinzugefügt.' : `${n} Sounds hinzugefügt.`),
    cancelled: 'Keine Datei ausgewählt.',
    importFailed: 'Import fehlgeschlagen: ',
    stopAll: 'Alle stoppen',
    empty: 'Noch keine Sounds. Mit „Sounds hinzufügen“ MP3, WAV, OGG, FLAC, M4A oder AAC wählen (bis 30 s, höchstens 64).',
    play: 'Abspielen',
    remove: 'Entfernen',
    name: 'Name',
    volume: 'Lautstärke',
    hotkey: 'Taste',
    missingFile: 'Datei fehlt',
    seconds: (s: number) => `${s.toLocaleString('de-DE', { maximumFractionDigits: 1 })} s`,
    actionFailed: 'Fehlgeschlagen: ',
    saveError: 'Nicht gespeichert – die Änderung gilt nur bis zum Beenden: ',
    keyNames: { ctrl: 'Strg', alt: 'Alt', shift: 'Umschalt', win: 'Win' },
  },
  en: {
    title: 'Soundboard',
    loading: 'Reading the soundboard …',
    decoding: 'Loading the stored sounds …',
    failed: 'The soundboard cannot be read: ',
    stateTitle: 'State',
    engine: 'Link to the microphone plug-in',
    ready: 'ready',
    notReady: 'not available – local playback only',
    mic: 'Microphone of the voice changer',
    micReady: 'set up',
    micMissing: 'not set up',
    count: 'Sounds',
    pool: 'Sound memory',
    optionsTitle: 'Playback',
    monitor: 'Also play on my own speakers',
    monitorVolume: 'Volume of my own playback',
    boardVolume: 'Volume in the microphone',
    hotkeysTitle: 'Global hotkeys',
    stopKey: 'Stop all sounds',
    voiceKey: 'Voice effect on/off',
    none: 'none',
    set: 'Set',
    clear: 'Clear',
    press: 'Press a key combination … (Esc cancels)',
    failedHotkeys: 'Not registered (taken by another program): ',
    add: 'Add sounds',
    importing: 'Checking, decoding and copying the sounds …',
    added: (n: number) => (n === 1 ? '1 sound added.' : `${n} sounds added.`),
    cancelled: 'No file chosen.',
    importFailed: 'Import failed: ',
    stopAll: 'Stop all',
    empty: 'No sounds yet. Use “Add sounds” to pick MP3, WAV, OGG, FLAC, M4A or AAC files (up to 30 s, at most 64).',
    play: 'Play',
    remove: 'Remove',
    name: 'Name',
    volume: 'Volume',
    hotkey: 'Key',
    missingFile: 'file missing',
    seconds: (s: number) => `${s.toLocaleString('en-GB', { maximumFractionDigits: 1 })} s`,
    actionFailed: 'Failed: ',
    saveError: 'Not saved – the change holds until exit only: ',
    keyNames: { ctrl: 'Ctrl', alt: 'Alt', shift: 'Shift', win: 'Win' },
  },
};

export interface SoundboardDeps {
  invoke?: Invoke;
  pollMs?: number;
}

const MODIFIER_KEYS = new Set(['Control', 'Alt', 'Shift', 'Meta', 'AltGraph', 'OS']);

/** The hotkey a key press stands for, or null for a lone modifier. */
export function hotkeyFromEvent(
  e: Pick<KeyboardEvent, 'key' | 'keyCode' | 'ctrlKey' | 'altKey' | 'shiftKey' | 'metaKey'>,
  names: { ctrl: string; alt: string; shift: string; win: string },
): Hotkey | null {
  if (MODIFIER_KEYS.has(e.key) || !e.keyCode) return null;
  const mods = (e.altKey ? 1 : 0) | (e.ctrlKey ? 2 : 0) | (e.shiftKey ? 4 : 0) | (e.metaKey ? 8 : 0);
  const parts: string[] = [];
  if (e.ctrlKey) parts.push(names.ctrl);
  if (e.altKey) parts.push(names.alt);
  if (e.shiftKey) parts.push(names.shift);
  if (e.metaKey) parts.push(names.win);
  const key = e.key.length === 1 ? e.key.toUpperCase() : e.key === ' ' ? 'Space' : e.key;
  parts.push(key);
  return { mods, vk: e.keyCode, label: parts.join('+').slice(0, 40) };
}

export function createSoundboardScreen(deps: SoundboardDeps = {}): Screen {
  const invoke = deps.invoke ?? realInvoke;
  const pollMs = deps.pollMs ?? 1000;
  let status: HTMLElement | null = null;
  let body: HTMLElement | null = null;
  let note: HTMLElement = h('div', {});
  let timer: ReturnType<typeof setInterval> | undefined;
  let importing = false;
  let last: SoundboardStatus | null = null;
  let capture: ((e: KeyboardEvent) => void) | null = null;
  let capturing: string | null = null;

  function say(text: string, error = false): void {
    note.replaceChildren(statusLine(text, error));
  }

  const slider = (label: string, min: number, max: number, step: number, value: number, onChange: (v: number) => void) =>
    rangeSlider(label, min, max, step, value, onChange, 'sb-slider');

  function stopCapture(): void {
    if (capture) window.removeEventListener('keydown', capture, true);
    capture = null;
    capturing = null;
  }

  function hotkeyControl(target: string, current: Hotkey | null): HTMLElement {
    const tx = pick(texts);
    const set = h('button', { type: 'button', class: 'hotkey-set' }, capturing === target ? tx.press : current?.label ?? tx.set);
    set.addEventListener('click', () => {
      stopCapture();
      capturing = target;
      capture = (e: KeyboardEvent) => {
        e.preventDefault();
        e.stopPropagation();
        if (e.key === 'Escape') {
          stopCapture();
          if (last) show(last);
          return;
        }
        const hk = hotkeyFromEvent(e, tx.keyNames);
        if (!hk) return;
        stopCapture();
        void act(() => invoke<SoundboardStatus>('soundboard_set_hotkey', { target, hotkey: hk }));
      };
      window.addEventListener('keydown', capture, true);
      set.textContent = tx.press;
    });
    const clear = h('button', { type: 'button', disabled: !current, 'aria-label': `${tx.clear} ${current?.label ?? ''}` }, '✕');
    clear.addEventListener('click', () => void act(() => invoke<SoundboardStatus>('soundboard_set_hotkey', { target, hotkey: null })));
    return h('span', { class: 'hotkey-control' }, set, clear);
  }

  function poolBar(pct: number): HTMLElement {
    const p = Math.max(0, Math.min(100, pct));
    return h(
      'span',
      { class: 'pool-bar', role: 'meter', 'aria-valuemin': '0', 'aria-valuemax': '100', 'aria-valuenow': p.toFixed(0) },
      h('span', { class: 'pool-track' }, h('span', { class: `pool-fill${p > 90 ? ' full' : ''}`, style: `width:${p.toFixed(1)}%` })),
      h('small', {}, `${p.toFixed(1)} %`),
    );
  }

  function statePanel(s: SoundboardStatus): HTMLElement {
    const tx = pick(texts);
    return panel(
      tx.stateTitle,
      facts([
        [tx.engine, badge(s.engine_ready ? tx.ready : tx.notReady, s.engine_ready ? 'on' : 'warn')],
        [tx.mic, badge(s.mic_ready ? tx.micReady : tx.micMissing, s.mic_ready ? 'on' : 'warn')],
        [tx.count, `${s.sounds.length} / ${s.max_sounds}`],
        [tx.pool, poolBar(s.pool_used_pct)],
      ]),
    );
  }

  function optionsPanel(s: SoundboardStatus): HTMLElement {
    const tx = pick(texts);
    const monitor = h('input', { type: 'checkbox', checked: s.monitor });
    const send = (change: Partial<{ monitor: boolean; monitorVolume: number; boardVolume: number }>) => {
      const cur = last ?? s;
      const next = { monitor: cur.monitor, monitorVolume: cur.monitor_volume, boardVolume: cur.board_volume, ...change };
      void act(() =>
        invoke<SoundboardStatus>('soundboard_set_options', {
          monitor: next.monitor,
          monitorVolume: next.monitorVolume,
          boardVolume: next.boardVolume,
        }),
      );
    };
    monitor.addEventListener('change', () => send({ monitor: monitor.checked }));
    return panel(
      tx.optionsTitle,
      h('label', { class: 'switch' }, monitor, ' ', tx.monitor),
      slider(tx.monitorVolume, 0, 1, 0.05, s.monitor_volume, (v) => send({ monitorVolume: v })),
      slider(tx.boardVolume, 0, 2, 0.05, s.board_volume, (v) => send({ boardVolume: v })),
    );
  }

  function hotkeysPanel(s: SoundboardStatus): HTMLElement {
    const tx = pick(texts);
    return panel(
      tx.hotkeysTitle,
      facts([
        [tx.stopKey, hotkeyControl('stop', s.stop_hotkey)],
        [tx.voiceKey, hotkeyControl('voice', s.voice_hotkey)],
      ]),
      s.failed_hotkeys.length ? statusLine(tx.failedHotkeys + s.failed_hotkeys.join(', '), true) : null,
    );
  }

  function soundCard(e: SoundStatusEntry): HTMLElement {
    const tx = pick(texts);
    const play = h('button', { type: 'button', class: 'primary sound-play', disabled: !e.available, 'aria-label': `${tx.play}: ${e.name}` }, '▶');
    play.addEventListener('click', async () => {
      try {
        await invoke<null>('soundboard_play', { id: e.id });
      } catch (err) {
        say(tx.actionFailed + (err as Error).message, true);
      }
    });
    const name = h('input', { type: 'text', value: e.name, maxlength: 40, 'aria-label': tx.name });
    name.addEventListener('change', () => void act(() => invoke<SoundboardStatus>('soundboard_update_sound', { id: e.id, name: name.value })));
    const remove = h('button', { type: 'button', class: 'danger', 'aria-label': `${tx.remove}: ${e.name}` }, tx.remove);
    remove.addEventListener('click', () => void act(() => invoke<SoundboardStatus>('soundboard_remove', { id: e.id })));
    return h(
      'div',
      { class: `sound-card${e.available ? '' : ' unavailable'}`, 'data-sound': e.id },
      h('div', { class: 'sound-top' }, play, name),
      h(
        'div',
        { class: 'sound-meta' },
        e.available ? h('small', { class: 'muted' }, tx.seconds(e.duration_s)) : badge(tx.missingFile, 'warn'),
        hotkeyControl(e.id, e.hotkey),
      ),
      slider(tx.volume, 0, 2, 0.05, e.volume, (v) => void act(() => invoke<SoundboardStatus>('soundboard_update_sound', { id: e.id, volume: v }))),
      h('div', { class: 'actions' }, remove),
    );
  }

  function actionsBar(s: SoundboardStatus): HTMLElement {
    const tx = pick(texts);
    const add = h('button', { type: 'button', class: 'primary', disabled: importing || s.sounds.length >= s.max_sounds }, tx.add);
    add.addEventListener('click', () => void runImport());
    const stop = h('button', { type: 'button' }, tx.stopAll);
    stop.addEventListener('click', async () => {
      try {
        await invoke<null>('soundboard_stop_all');
      } catch (err) {
        say(tx.actionFailed + (err as Error).message, true);
      }
    });
    return h('div', { class: 'actions' }, add, stop);
  }

  function show(s: SoundboardStatus): void {
    last = s;
    if (!body || !status) return;
    const tx = pick(texts);
    status.replaceChildren(s.loading ? h('div', {}, h('progress', { 'aria-label': tx.decoding }), statusLine(tx.decoding)) : '');
    body.replaceChildren(
      h('div', { class: 'cards sb-cards' }, statePanel(s), optionsPanel(s), hotkeysPanel(s)),
      actionsBar(s),
      note,
      s.save_error ? statusLine(tx.saveError + s.save_error, true) : '',
      s.sounds.length ? h('div', { class: 'sound-grid' }, ...s.sounds.map(soundCard)) : statusLine(tx.empty),
    );
  }

  async function act(call: () => Promise<SoundboardStatus>): Promise<void> {
    try {
      show(await call());
    } catch (err) {
      say(pick(texts).actionFailed + (err as Error).message, true);
      if (last) show(last);
    }
  }

  async function load(): Promise<void> {
    try {
      show(await invoke<SoundboardStatus>('get_soundboard_status'));
    } catch (err) {
      status?.replaceChildren(statusLine(pick(texts).failed + (err as Error).message, true));
    }
  }

  async function runImport(): Promise<void> {
    if (importing) return;
    const tx = pick(texts);
    importing = true;
    note.replaceChildren(h('progress', { 'aria-label': tx.importing }), statusLine(tx.importing));
    if (last) show(last);
    try {
      const r = await invoke<AddSoundsResult | null>('soundboard_add_files');
      importing = false;
      if (!r) {
        note.replaceChildren(statusLine(tx.cancelled));
        if (last) show(last);
        return;
      }
      note.replaceChildren(
        statusLine(tx.added(r.added), r.added === 0 && r.notes.length > 0),
        r.notes.length ? h('ul', { class: 'import-notes' }, ...r.notes.map((n) => h('li', {}, n))) : '',
      );
      show(r.status);
    } catch (err) {
      importing = false;
      note.replaceChildren(statusLine(tx.importFailed + (err as Error).message, true));
      await load();
    }
  }

  return {
    id: 'soundboard',
    get label() {
      return pick(texts).title;
    },
    mount(el) {
      const tx = pick(texts);
      status = h('div', {}, statusLine(tx.loading));
      body = h('div', { class: 'panels' });
      note = h('div', {});
      el.replaceChildren(h('div', { class: 'screen-head' }, h('h1', {}, tx.title), status), body);
      void load();
      // While the stored sounds are decoded, the grid fills in as they come.
      timer = setInterval(() => {
        if (!importing && !capturing && last?.loading) void load();
      }, pollMs);
    },
    unmount() {
      if (timer) clearInterval(timer);
      timer = undefined;
      stopCapture();
      status = body = null;
    },
    refresh() {
      void load();
    },
  };
}
