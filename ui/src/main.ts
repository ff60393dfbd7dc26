import './styles.css';

import { listen } from './events';
import { invoke } from './ipc';
import type { Screen } from './screens';
import { createSettingsScreen } from './settings';
import { createHardwareScreen } from './hardware';
import { createFrame } from './shell';
import { createTelemetryScreen } from './telemetry';
import { createTexturesScreen } from './textures';
import { UpdateWatcher } from './update';

const screens: Screen[] = [createTelemetryScreen(), createHardwareScreen(), createSettingsScreen()];
screens.splice(screens.length - 1, 0, createTexturesScreen());

const updater = new UpdateWatcher({ invoke, now: () => Date.now(), onState: (s) => frame.showUpdate(s) });
const frame = createFrame(screens, updater);
document.getElementById('app')!.replaceChildren(frame.root);

// A hotkey or the tray changed a feature: the open area reads its state again.
listen('hotkey-action', (action) => {
  frame.current()?.refresh?.();
  window.dispatchEvent(new CustomEvent('hotkey-action', { detail: action }));
});

// Once the first render has been painted: two frames after mounting.
requestAnimationFrame(() =>
  requestAnimationFrame(() => {
    invoke<null>('frontend_ready').catch(() => undefined);
  }),
);

window.addEventListener('focus', () => updater.onFocus());
void updater.startup();
