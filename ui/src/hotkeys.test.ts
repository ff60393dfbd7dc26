import { afterEach, describe, expect, it } from 'vitest';
import { hotkeyNotice } from './hotkeys';
import { setCurrentLanguage } from './i18n';

describe('hotkey notices', () => {
  afterEach(() => setCurrentLanguage('de'));

  it('announces a switch only when the program made one', () => {
    expect(hotkeyNotice('toggle-turbo')).toEqual({ message: 'Boost umgeschaltet.', failed: false });
    expect(
      hotkeyNotice({ action: 'toggle-framegen', error: 'Die Frame-Generierung ist in dieser Version noch nicht enthalten.' }),
    ).toEqual({
      message: 'Frame-Generierung nicht umgeschaltet: Die Frame-Generierung ist in dieser Version noch nicht enthalten.',
      failed: true,
    });
    expect(hotkeyNotice('something-else')).toBeUndefined();
    setCurrentLanguage('en');
    expect(hotkeyNotice('toggle-clarity')).toEqual({ message: 'Screen brightening switched.', failed: false });
  });

  it('names the crosshair too', () => {
    expect(hotkeyNotice('toggle-crosshair')?.message).toBe('Fadenkreuz umgeschaltet.');
  });
});
