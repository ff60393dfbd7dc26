// What the page says after a global shortcut or the tray switched a feature (or
// could not): the program sends "hotkey-action" with the action's name, or with
// the action and the reason when nothing was switched.
import { pick } from './i18n';

const texts = {
  de: {
    switched: {
      'toggle-turbo': 'Boost umgeschaltet.',
      'toggle-clarity': 'Bildschirm-Aufhellung umgeschaltet.',
      'toggle-framegen': 'Frame-Generierung umgeschaltet.',
      'toggle-crosshair': 'Fadenkreuz umgeschaltet.',
      'toggle-trigger': 'Spiel-Automatik umgeschaltet.',
    } as Record<string, string>,
    failed: {
      'toggle-turbo': 'Boost nicht umgeschaltet: ',
      'toggle-clarity': 'Bildschirm-Aufhellung nicht umgeschaltet: ',
      'toggle-framegen': 'Frame-Generierung nicht umgeschaltet: ',
      'toggle-crosshair': 'Fadenkreuz nicht umgeschaltet: ',
      'toggle-trigger': 'Spiel-Automatik nicht umgeschaltet: ',
    } as Record<string, string>,
    failedOther: 'Nicht umgeschaltet: ',
  },
  en: {
    switched: {
      'toggle-turbo': 'Boost switched.',
      'toggle-clarity': 'Screen brightening switched.',
      'toggle-framegen': 'Frame Generation switched.',
      'toggle-crosshair': 'Crosshair switched.',
      'toggle-trigger': 'Game automation switched.',
    } as Record<string, string>,
    failed: {
      'toggle-turbo': 'Boost not switched: ',
      'toggle-clarity': 'Screen brightening not switched: ',
      'toggle-framegen': 'Frame Generation not switched: ',
      'toggle-crosshair': 'Crosshair not switched: ',
      'toggle-trigger': 'Game automation not switched: ',
    } as Record<string, string>,
    failedOther: 'Not switched: ',
  },
};

export interface HotkeyNotice {
  message: string;
  failed: boolean;
}

/** The notice for one "hotkey-action" payload; none for a payload the page does not know. */
export function hotkeyNotice(payload: unknown): HotkeyNotice | undefined {
  const x = pick(texts);
  if (typeof payload === 'string') {
    const message = x.switched[payload];
    return message ? { message, failed: false } : undefined;
  }
  if (payload && typeof payload === 'object') {
    const { action, error } = payload as { action?: unknown; error?: unknown };
    const prefix = (typeof action === 'string' && x.failed[action]) || x.failedOther;
    return { message: prefix + (typeof error === 'string' ? error : ''), failed: true };
  }
  return undefined;
}
