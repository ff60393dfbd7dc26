import { afterEach, describe, expect, it } from 'vitest';
import { hotkeyNotice } from './hotkeys';
import { setCurrentLanguage } from './i18n';

const never = () => Promise.reject(new Error('not called'));

describe('hotkey notices', () => {
  afterEach(() => setCurrentLanguage('de'));

  it('announces a switch only when the program made one', async () => {
    expect(await hotkeyNotice('toggle-turbo', never)).toEqual({ message: 'Boost umgeschaltet.', failed: false });
    expect(
      await hotkeyNotice({ action: 'toggle-framegen', error: 'Die Frame-Generierung ist in dieser Version noch nicht enthalten.' }, never),
    ).toEqual({
      message: 'Frame-Generierung nicht umgeschaltet: Die Frame-Generierung ist in dieser Version noch nicht enthalten.',
      failed: true,
    });
    expect(await hotkeyNotice('something-else', never)).toBeUndefined();
    setCurrentLanguage('en');
    expect(await hotkeyNotice('toggle-clarity', never)).toEqual({ message: 'Screen brightening switched.', failed: false });
  });

  it('reads the crosshair state before it says shown or hidden', async () => {
    const on = <T,>() => Promise.resolve({ enabled: true } as T);
    expect((await hotkeyNotice('toggle-crosshair', on))?.message).toBe('Fadenkreuz eingeblendet (Strg+Alt+C).');
    expect(await hotkeyNotice('toggle-crosshair', never)).toBeUndefined();
  });
});
