// The settings screen: the program's own options, read with get_app_settings and
// written whole with save_app_settings. After a save the form shows what the
// program then holds, and the status line names what was changed.
import { autostartFieldset } from './autostart';
import { h } from '../dom';
import { formatClock } from '../format';
import { currentLanguage, setCurrentLanguage, t, twin } from '../i18n';
import { invoke as realInvoke } from '../ipc';
import type { Screen } from '../screens';
import type { AppSettings } from '../types';
import { type LastCheck, sharedUpdater, type UpdateWatcher } from '../update';

type Invoke = typeof realInvoke;

export interface SettingsDeps {
  invoke?: Invoke;
  /** The update watcher whose last check the screen shows; the page's own by default. */
  updater?: () => UpdateWatcher | null;
}

/** How long the page waits for the saved language and scheme before it draws in German. */
export const APPEARANCE_TIMEOUT_MS = 3000;

/** Puts the saved language and colour scheme into effect on the page. */
export function applyAppearance(settings: Pick<AppSettings, 'language' | 'theme'>): void {
  document.documentElement.dataset.theme = settings.theme;
  setCurrentLanguage(settings.language);
}

/** Reads the saved language and scheme before the first render; without them the defaults hold. */
export async function loadAppearance(invoke: Invoke = realInvoke): Promise<void> {
  try {
    applyAppearance(await invoke<AppSettings>('get_app_settings', {}, { timeoutMs: APPEARANCE_TIMEOUT_MS }));
  } catch {
    applyAppearance({ language: 'de', theme: 'green' });
  }
}

// unused: the reason a setting that nothing reads yet is shown disabled; its saved value stays.
function checkbox(name: string, label: string, checked: boolean, unused?: string): HTMLLabelElement {
  return h(
    'label',
    { class: unused ? 'check unused' : 'check' },
    h('input', { type: 'checkbox', name, checked, disabled: !!unused }),
    h('span', {}, label, unused ? h('small', { class: 'note unused-reason' }, ` — ${unused}`) : null),
  );
}

function themes(): [string, string][] {
  return [
    ['green', t.themeGreen],
    ['blue', t.themeBlue],
  ];
}

function languages(): [string, string][] {
  return [
    ['de', t.languageDe],
    ['en', t.languageEn],
  ];
}

function select(name: string, label: string, value: string, options: [string, string][]): HTMLLabelElement {
  // An unknown stored value stays selectable, so saving never changes it unasked.
  const all: [string, string][] = options.some(([v]) => v === value) ? options : [...options, [value, value]];
  const el = h('select', { name }, ...all.map(([v, text]) => h('option', { value: v }, text)));
  el.value = value;
  return h('label', { class: 'field' }, h('span', {}, label), el);
}

/** A whole number of at least 0 as typed, else null (an empty field included). */
export function parseCount(text: string): number | null {
  const trimmed = text.trim();
  if (!/^\d+$/.test(trimmed)) return null;
  const n = Number(trimmed);
  return Number.isSafeInteger(n) ? n : null;
}

export type FormResult = { ok: true; settings: AppSettings } | { ok: false; field: string; label: string };

/** The record to save: the loaded one with the form's fields put in; a field that holds no valid value refuses it. */
export function settingsFromForm(loaded: AppSettings, form: HTMLFormElement): FormResult {
  const field = (name: string) => form.elements.namedItem(name) as HTMLInputElement | HTMLSelectElement;
  const checked = (name: string) => (field(name) as HTMLInputElement).checked;
  const grace = parseCount(field('grace_period_secs').value);
  if (grace === null) return { ok: false, field: 'grace_period_secs', label: t.triggerGrace };
  return {
    ok: true,
    settings: {
      ...loaded,
      language: field('language').value,
      theme: field('theme').value,
      minimize_to_tray: checked('minimize_to_tray'),
      auto_restore_on_exit: checked('auto_restore_on_exit'),
      expert_mode: checked('expert_mode'),
      auto_game_trigger: {
        ...loaded.auto_game_trigger,
        enabled: checked('trigger_enabled'),
        auto_apply_display_clarity: checked('trigger_display_clarity'),
        grace_period_secs: grace,
      },
    },
  };
}

/** The fields that differ between two records, as "label: value" in the user's language. */
export function describeChanges(before: AppSettings, after: AppSettings): string[] {
  const onOff = (v: boolean) => (v ? t.on : t.off);
  const named = (options: [string, string][], v: string) => options.find(([k]) => k === v)?.[1] ?? v;
  const rows: [string, unknown, unknown, string][] = [
    [t.language, before.language, after.language, named(languages(), after.language)],
    [t.theme, before.theme, after.theme, named(themes(), after.theme)],
    [t.minimizeToTray, before.minimize_to_tray, after.minimize_to_tray, onOff(after.minimize_to_tray)],
    [t.autoRestoreOnExit, before.auto_restore_on_exit, after.auto_restore_on_exit, onOff(after.auto_restore_on_exit)],
    [t.expertMode, before.expert_mode, after.expert_mode, onOff(after.expert_mode)],
    [t.triggerEnabled, before.auto_game_trigger.enabled, after.auto_game_trigger.enabled, onOff(after.auto_game_trigger.enabled)],
    [
      t.triggerDisplayClarity,
      before.auto_game_trigger.auto_apply_display_clarity,
      after.auto_game_trigger.auto_apply_display_clarity,
      onOff(after.auto_game_trigger.auto_apply_display_clarity),
    ],
    [
      t.triggerGrace,
      before.auto_game_trigger.grace_period_secs,
      after.auto_game_trigger.grace_period_secs,
      String(after.auto_game_trigger.grace_period_secs),
    ],
  ];
  return rows.filter(([, a, b]) => a !== b).map(([label, , , value]) => `${label}: ${value}`);
}

function lastCheckText(last: LastCheck | null): string {
  if (!last) return t.updateNeverChecked;
  const time = formatClock(new Date(last.at).toISOString());
  if (last.outcome === 'found') return t.updateLastFound(time, last.version);
  if (last.outcome === 'failed') return t.updateLastFailed(time, twin(last, 'message'));
  return t.updateLastNone(time);
}

/** The form's fields as typed, to tell whether anything differs from what was loaded. */
function formValues(form: HTMLFormElement): string {
  return JSON.stringify(
    [...form.elements].map((e) => {
      const el = e as HTMLInputElement;
      return el.type === 'checkbox' ? el.checked : el.value;
    }),
  );
}

export function createSettingsScreen(deps: SettingsDeps = {}): Screen {
  const { invoke = realInvoke, updater = sharedUpdater } = deps;
  let root: HTMLElement | null = null;
  let form: HTMLFormElement | null = null;
  let pristine = '';
  // Shown once by the next render: the outcome of a save that re-read the settings.
  let flash: { text: string; error: boolean } | null = null;
  let stopUpdates: (() => void) | null = null;

  function updatesFieldset(): HTMLElement {
    const watcher = updater();
    const line = h('p', { class: 'status update-last', role: 'status' }, lastCheckText(watcher?.lastCheck ?? null));
    const check = h('button', { type: 'button' }, t.updateCheckNow);
    check.disabled = !watcher;
    check.addEventListener('click', () => void watcher?.checkNow());
    stopUpdates?.();
    stopUpdates = watcher?.onCheck((last) => (line.textContent = lastCheckText(last))) ?? null;
    return h('fieldset', {}, h('legend', {}, t.groupUpdates), line, check);
  }

  function render(settings: AppSettings): void {
    if (!root) return;
    const status = h('p', { class: 'status', role: 'status' });
    const button = h('button', { type: 'submit', class: 'primary' }, t.save);
    const grace = h('input', {
      type: 'number',
      name: 'grace_period_secs',
      min: 0,
      step: 1,
      required: true,
      value: settings.auto_game_trigger.grace_period_secs,
    });
    const el = h(
      'form',
      { class: 'settings', novalidate: true },
      h(
        'fieldset',
        {},
        h('legend', {}, t.groupGeneral),
        select('language', t.language, settings.language, languages()),
        select('theme', t.theme, settings.theme, themes()),
        checkbox('minimize_to_tray', t.minimizeToTray, settings.minimize_to_tray),
        checkbox('auto_restore_on_exit', t.autoRestoreOnExit, settings.auto_restore_on_exit),
        checkbox('expert_mode', t.expertMode, settings.expert_mode, t.expertModeUnused),
      ),
      h(
        'fieldset',
        {},
        h('legend', {}, t.groupTrigger),
        checkbox('trigger_enabled', t.triggerEnabled, settings.auto_game_trigger.enabled),
        checkbox('trigger_display_clarity', t.triggerDisplayClarity, settings.auto_game_trigger.auto_apply_display_clarity),
        h('label', { class: 'field' }, h('span', {}, t.triggerGrace), grace),
      ),
      h('div', { class: 'actions' }, button, status),
    );
    const say = (text: string, error = false) => {
      status.textContent = text;
      status.classList.toggle('error', error);
      status.setAttribute('role', error ? 'alert' : 'status');
    };
    if (flash) say(flash.text, flash.error);
    flash = null;
    form = el;
    pristine = formValues(el);
    el.addEventListener('input', () => {
      grace.removeAttribute('aria-invalid');
      say(formValues(el) === pristine ? '' : t.settingsUnsaved);
    });
    el.addEventListener('submit', async (e) => {
      e.preventDefault();
      const result = settingsFromForm(settings, el);
      if (!result.ok) {
        grace.setAttribute('aria-invalid', 'true');
        grace.focus();
        say(t.settingsInvalidNumber(result.label), true);
        return;
      }
      const next = result.settings;
      button.disabled = true;
      say(t.saving);
      const mine = root;
      try {
        await invoke<null>('save_app_settings', { settings: next });
      } catch (err) {
        say(t.settingsSaveFailed + (err as Error).message, true);
        button.disabled = false;
        return;
      }
      pristine = formValues(el);
      const languageChanged = next.language !== currentLanguage();
      applyAppearance(next);
      // Named in the language just chosen; the next render (a redraw in that language, or the re-read below) shows it.
      const changes = describeChanges(settings, next);
      flash = { text: changes.length ? t.settingsSavedList(changes.join(', ')) : t.settingsUnchanged, error: false };
      // Another language draws the whole screen again (and reads the settings); else read them here.
      if (!languageChanged || root === mine) await load();
    });
    root.replaceChildren(h('h1', {}, t.settingsTitle), el, updatesFieldset(), autostartFieldset(invoke));
  }

  async function load(): Promise<void> {
    if (!root) return;
    const el = root;
    const settled = h('p', { class: 'status' }, t.settingsLoading);
    // A re-read after a save keeps the form in place until the answer is there.
    if (!form) el.replaceChildren(h('h1', {}, t.settingsTitle), settled);
    try {
      const settings = await invoke<AppSettings>('get_app_settings');
      if (root === el) render(settings);
    } catch (err) {
      if (root !== el) return;
      form = null;
      el.replaceChildren(
        h('h1', {}, t.settingsTitle),
        h('p', { class: 'status error', role: 'alert' }, t.settingsLoadFailed + (err as Error).message),
      );
    }
  }

  return {
    id: 'settings',
    get label() {
      return t.settingsTitle;
    },
    mount(el) {
      root = el;
      form = null;
      void load();
    },
    unmount() {
      stopUpdates?.();
      stopUpdates = null;
      root = form = null;
    },
    refresh() {
      if (!this.hasUnsavedChanges?.()) void load();
    },
    hasUnsavedChanges() {
      return form !== null && formValues(form) !== pristine;
    },
  };
}
