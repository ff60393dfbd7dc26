import { afterEach, describe, expect, it, vi } from 'vitest';
import { autostartFieldset, autostartText } from './autostart';
import { setCurrentLanguage } from '../i18n';

const settle = () => new Promise((r) => setTimeout(r, 0));

describe('autostart switch', () => {
  afterEach(() => setCurrentLanguage('de'));

  it('says how the program starts with Windows', () => {
    expect(autostartText({ enabled: false, registry_command: null, task_elevated: null })).toBe('Startet nicht mit Windows.');
    expect(autostartText({ enabled: true, registry_command: '"C:\\Z.exe" --minimized', task_elevated: null })).toMatch(/HKCU\\Run/);
    expect(autostartText({ enabled: true, registry_command: 'TaskScheduler: …', task_elevated: false })).toMatch(/ohne Administratorrechte: das Programm/);
    expect(autostartText({ enabled: true, registry_command: 'TaskScheduler: …', task_elevated: true })).toMatch(/mit Administratorrechten/);
  });

  it('switches at once and goes back with the reason when Windows refuses', async () => {
    const invoke = vi.fn(async (command: string) => {
      if (command === 'get_autostart_status') return { enabled: false, registry_command: null, task_elevated: null, program_elevated: false };
      throw new Error('Autostart ist nur für die installierte Version im Programme-Ordner möglich.');
    });
    const el = autostartFieldset(invoke as never);
    await settle();
    const box = el.querySelector<HTMLInputElement>('input[name="autostart"]')!;
    expect(box.disabled).toBe(false);
    box.checked = true;
    box.dispatchEvent(new Event('change'));
    await settle();
    expect(invoke).toHaveBeenCalledWith('set_autostart_enabled', { enable: true });
    expect(box.checked).toBe(false);
    const line = el.querySelector('.autostart-status')!;
    expect(line.textContent).toBe('Autostart nicht umgestellt: Autostart ist nur für die installierte Version im Programme-Ordner möglich.');
    expect(line.getAttribute('role')).toBe('alert');

    el.querySelector<HTMLButtonElement>('.relaunch-admin')!.click();
    await settle();
    expect(invoke).toHaveBeenCalledWith('relaunch_as_admin');
    expect(line.textContent).toMatch(/^Neustart mit Administratorrechten nicht möglich: /);
  });

  it('offers the elevated restart only to a program without administrator rights', async () => {
    for (const elevated of [true, false]) {
      const invoke = vi.fn(async () => ({ enabled: false, registry_command: null, task_elevated: null, program_elevated: elevated }));
      const el = autostartFieldset(invoke as never);
      await settle();
      expect(el.querySelector<HTMLButtonElement>('.relaunch-admin')!.hidden).toBe(elevated);
    }
  });
});
