import './styles.css';

import { listen } from './events';
import { hotkeyNotice } from './hotkeys';
import { invoke } from './ipc';
import type { Screen } from './screens';
import { createSettingsScreen, loadAppearance } from './settings/settings';
import { createHardwareScreen } from './hardware';
import { createGamesScreen } from './games';
import { createLatencyScreen } from './latency';
import { createPcCheckScreen } from './pc_check/pc_check';
import { createNetworkScreen } from './network';
import { createFrame } from './shell';
import { createTelemetryScreen } from './telemetry';
import { createTexturesScreen } from './textures';
import { createBenchmarkScreen } from './benchmark';
import { createFrameGenScreen } from './framegen';
import { createColourStudioScreen } from './colour_studio';
import { createGpuDriversScreen } from './gpu_drivers';
import { createInputScreen } from './input';
import { createCrosshairScreen, crosshairToggleNotice } from './crosshair/screen';
import { createTurboScreen } from './turbo/turbo';
import { createVoiceScreen } from './voice';
import { createSoundStudioScreen } from './sound_studio/sound_studio';
import { createSoundboardScreen } from './soundboard';
import { UpdateWatcher } from './update';
import { createWindowsTweaksScreen } from './windows_tweaks/windows_tweaks';

// The saved language and colour scheme hold from the first drawn frame on.
await loadAppearance(invoke);

// Settings stay last in the navigation.
const screens: Screen[] = [createTelemetryScreen(), createHardwareScreen()];
screens.push(createGamesScreen());
screens.push(createLatencyScreen());
screens.push(createPcCheckScreen());
screens.push(createTexturesScreen());
screens.push(createBenchmarkScreen());
screens.push(createNetworkScreen());
screens.push(createWindowsTweaksScreen());
screens.push(createTurboScreen());
screens.push(createFrameGenScreen());
screens.push(createColourStudioScreen());
screens.push(createGpuDriversScreen());
screens.push(createCrosshairScreen());
screens.push(createInputScreen());
screens.push(createVoiceScreen());
screens.push(createSoundStudioScreen());
screens.push(createSoundboardScreen());
screens.push(createSettingsScreen());

const updater = new UpdateWatcher({ invoke, now: () => Date.now(), onState: (s) => frame.showUpdate(s) }).share();
const frame = createFrame(screens, updater);
document.getElementById('app')!.replaceChildren(frame.root);

// A hotkey or the tray changed a feature: the open area reads its state again.
listen('hotkey-action', (action) => {
  frame.current()?.refresh?.();
  window.dispatchEvent(new CustomEvent('hotkey-action', { detail: action }));
  const notice = hotkeyNotice(action);
  // A switched crosshair says whether it is now shown.
  if (action === 'toggle-crosshair' && notice && !notice.failed)
    crosshairToggleNotice()
      .then((message) => frame.showNotice(message, false))
      .catch(() => frame.showNotice(notice.message, false));
  else if (notice) frame.showNotice(notice.message, notice.failed);
});

// Once the first render has been painted: two frames after mounting.
requestAnimationFrame(() =>
  requestAnimationFrame(() => {
    invoke<null>('frontend_ready').catch(() => undefined);
  }),
);

window.addEventListener('focus', () => updater.onFocus());
void updater.startup();
