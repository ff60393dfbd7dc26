// The settings screen: the program's own options, read with get_app_settings and
// written whole with save_app_settings.
import { h } from './dom';
import { t } from './i18n';
import { invoke as realInvoke } from './ipc';
import type { Screen } from './screens';
import type { AppSettings } from './types';

type Invoke = typeof realInvoke;

function checkbox(name: string, label: string, checked: boolean): HTMLLabelElement {
  return h('label', { class: 'check' }, h('input', { type: 'checkbox', name, checked }), h('span', {}, label));
}

function select(name: string, label: string, value: string, options: [string, string][]): HTMLLabelElement {
  // An unknown stored value stays selectable, so saving never changes it unasked.
  const all: [string, string][] = options.some(([v]) => v === value) ? options : [...options, [value, value]];
  const el = h('select', { name }, ...all.map(([v, text]) => h('option', { value: v }, text)));
  el.value = value;
  return h('label', { class: 'field' }, h('span', {}, label), el);
}

/** The record to save: the loaded one with the form's fields put in. */
export function settingsFromForm(loaded: AppSettings, form: HTMLFormElement): AppSettings {
  const field = (name: string) => form.elements.namedItem(name) as HTMLInputElement | HTMLSelectElement;
  const checked = (name: string) => (field(name) as HTMLInputElement).checked;
  const grace = Number((field('grace_period_secs') as HTMLInputElement).value);
  return {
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
      grace_period_secs:
        Number.isInteger(grace) && grace >= 0 ? grace : loaded.auto_game_trigger.grace_period_secs,
    },
  };
}

export function createSettingsScreen(invoke: Invoke = realInvoke): Screen {
  let root: HTMLElement | null = null;

  function render(settings: AppSettings): void {
    if (!root) return;
    const status = h('p', { class: 'status', role: 'status' });
    const button = h('button', { type: 'submit', class: 'primary' }, t.save);
    const form = h(
      'form',
      { class: 'settings' },
      h(
        'fieldset',
        {},
        h('legend', {}, t.groupGeneral),
        select('language', t.language, settings.language, [
          ['de', t.languageDe],
          ['en', t.languageEn],
        ]),
        select('theme', t.theme, settings.theme, [
          ['green', t.themeGreen],
          ['blue', t.themeBlue],
        ]),
        checkbox('minimize_to_tray', t.minimizeToTray, settings.minimize_to_tray),
        checkbox('auto_restore_on_exit', t.autoRestoreOnExit, settings.auto_restore_on_exit),
        checkbox('expert_mode', t.expertMode, settings.expert_mode),
      ),
      h(
        'fieldset',
        {},
        h('legend', {}, t.groupTrigger),
        checkbox('trigger_enabled', t.triggerEnabled, settings.auto_game_trigger.enabled),
        checkbox('trigger_display_clarity', t.triggerDisplayClarity, settings.auto_game_trigger.auto_apply_display_clarity),
        h(
          'label',
          { class: 'field' },
          h('span', {}, t.triggerGrace),
          h('input', {
            type: 'number',
            name: 'grace_period_secs',
            min: 0,
            step: 1,
            value: settings.auto_game_trigger.grace_period_secs,
          }),
        ),
      ),
      h('div', { class: 'actions' }, button, status),
    );
    form.addEventListener('submit', async (e) => {
      e.preventDefault();
      const next = settingsFromForm(settings, form);
      button.disabled = true;
      status.textContent = t.saving;
      try {
        await invoke<null>('save_app_settings', { settings: next });
        settings = next;
        status.textContent = t.settingsSaved;
        document.documentElement.dataset.theme = next.theme;
      } catch (err) {
        status.textContent = t.settingsSaveFailed + (err as Error).message;
      } finally {
        button.disabled = false;
      }
    });
    root.replaceChildren(h('h1', {}, t.settingsTitle), form);
  }

  async function load(): Promise<void> {
    if (!root) return;
    root.replaceChildren(h('h1', {}, t.settingsTitle), h('p', { class: 'status' }, t.settingsLoading));
    try {
      render(await invoke<AppSettings>('get_app_settings'));
    } catch (err) {
      root.replaceChildren(
        h('h1', {}, t.settingsTitle),
        h('p', { class: 'status error', role: 'alert' }, t.settingsLoadFailed + (err as Error).message),
      );
    }
  }

  return {
    id: 'settings',
    label: t.settingsTitle,
    mount(el) {
      root = el;
      void load();
    },
    refresh() {
      void load();
    },
  };
}
