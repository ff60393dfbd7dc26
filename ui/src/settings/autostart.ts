// The autostart switch of the settings: start with Windows, hidden in the tray.
// It takes effect at once (it is no part of the saved settings) and shows what
// Windows holds afterwards.
import { h } from '../dom';
import { pick } from '../i18n';

const texts = {
  de: {
    legend: 'Programmstart',
    label: 'Mit Windows starten (im Infobereich)',
    relaunch: 'Mit Administratorrechten neu starten',
    relaunching: 'Windows fragt nach den Administratorrechten …',
    relaunchFailed: 'Neustart mit Administratorrechten nicht möglich: ',
    loading: 'Autostart wird gelesen …',
    switching: 'Autostart wird umgestellt …',
    off: 'Startet nicht mit Windows.',
    runValue: 'Startet bei der Anmeldung ohne Administratorrechte (Eintrag unter HKCU\\Run).',
    taskElevated: 'Startet bei der Anmeldung mit Administratorrechten (Aufgabenplanung).',
    taskLimited:
      'Startet bei der Anmeldung über die Aufgabenplanung, aber ohne Administratorrechte: das Programm oder sein Ordner kann von normalen Benutzern geändert werden.',
    readFailed: 'Autostart konnte nicht gelesen werden: ',
    failed: 'Autostart nicht umgestellt: ',
  },
  en: {
    legend: 'Program start',
    label: 'Start with Windows (in the notification area)',
    relaunch: 'Restart with administrator rights',
    relaunching: 'Windows asks for administrator rights …',
    relaunchFailed: 'Restart with administrator rights not possible: ',
    loading: 'Reading autostart …',
    switching: 'Switching autostart …',
    off: 'Does not start with Windows.',
    runValue: 'Starts at sign-in without administrator rights (entry under HKCU\\Run).',
    taskElevated: 'Starts at sign-in with administrator rights (Task Scheduler).',
    taskLimited:
      'Starts at sign-in through the Task Scheduler, but without administrator rights: ordinary users can change the program or its folder.',
    readFailed: 'Autostart could not be read: ',
    failed: 'Autostart not switched: ',
  },
};

export interface AutostartStatus {
  enabled: boolean;
  registry_command: string | null;
  task_elevated: boolean | null;
  /** This program runs with administrator rights. */
  program_elevated?: boolean;
}

type Invoke = <T>(command: string, args?: Record<string, unknown>) => Promise<T>;

/** What the status line says about an autostart status. */
export function autostartText(s: AutostartStatus): string {
  const x = pick(texts);
  if (!s.enabled) return x.off;
  if (s.task_elevated === null) return x.runValue;
  return s.task_elevated ? x.taskElevated : x.taskLimited;
}

export function autostartFieldset(invoke: Invoke): HTMLElement {
  const x = pick(texts);
  const box = h('input', { type: 'checkbox', name: 'autostart', disabled: true }) as HTMLInputElement;
  const line = h('p', { class: 'status autostart-status', role: 'status' }, x.loading);
  const say = (text: string, error = false) => {
    line.textContent = text;
    line.classList.toggle('error', error);
    line.setAttribute('role', error ? 'alert' : 'status');
  };
  // The elevated restart is offered only to a program that runs without administrator rights.
  const relaunch = h('button', { type: 'button', class: 'relaunch-admin', hidden: true }, x.relaunch) as HTMLButtonElement;
  const show = (s: AutostartStatus | null) => {
    if (!s || typeof s !== 'object') return say(x.readFailed, true);
    box.checked = s.enabled;
    box.disabled = false;
    relaunch.hidden = s.program_elevated !== false;
    say(autostartText(s));
  };
  invoke<AutostartStatus | null>('get_autostart_status').then(show, (e: Error) => say(x.readFailed + e.message, true));
  box.addEventListener('change', async () => {
    const wanted = box.checked;
    box.disabled = true;
    say(x.switching);
    try {
      show(await invoke<AutostartStatus | null>('set_autostart_enabled', { enable: wanted }));
    } catch (e) {
      // Nothing changed: the switch goes back to what Windows holds.
      box.checked = !wanted;
      box.disabled = false;
      say(x.failed + (e as Error).message, true);
    }
  });
  // The program ends once the elevated copy has started; a refusal keeps it running.
  relaunch.addEventListener('click', async () => {
    relaunch.disabled = true;
    say(x.relaunching);
    try {
      await invoke<null>('relaunch_as_admin');
    } catch (e) {
      say(x.relaunchFailed + (e as Error).message, true);
      relaunch.disabled = false;
    }
  });
  return h(
    'fieldset',
    { class: 'autostart' },
    h('legend', {}, x.legend),
    h('label', { class: 'check' }, box, h('span', {}, x.label)),
    line,
    relaunch,
  );
}
