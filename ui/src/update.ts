// Update check: at start-up (installing a found update at once), 5 minutes after
// start, every 30 minutes and when the window gains the focus more than 10
// minutes after the last check (offering a found update in a banner).
import { invoke as realInvoke, isCommandNotFound } from './ipc';

export const STARTUP_TIMEOUT_MS = 8_000;
export const INSTALL_DELAY_MS = 1_500;
export const FIRST_RECHECK_MS = 5 * 60_000;
export const RECHECK_EVERY_MS = 30 * 60_000;
export const FOCUS_MIN_GAP_MS = 10 * 60_000;

export interface UpdateInfo {
  version: string;
}

export type UpdateState =
  | { kind: 'idle' }
  | { kind: 'checking' }
  | { kind: 'unreachable' }
  | { kind: 'found'; version: string }
  | { kind: 'installing'; version: string }
  | { kind: 'offer'; version: string }
  | { kind: 'failed'; message: string };

type CheckResult = { kind: 'none' } | { kind: 'found'; info: UpdateInfo } | { kind: 'failed' } | { kind: 'unavailable' };

export interface UpdaterDeps {
  invoke: typeof realInvoke;
  now: () => number;
  onState: (state: UpdateState) => void;
}

const sleep = (ms: number) => new Promise<void>((r) => setTimeout(r, ms));

export class UpdateWatcher {
  private lastCheck = 0;
  // A build without an updater answers "Command … not found": then nothing is checked again.
  private unavailable = false;
  private offered: UpdateInfo | null = null;
  private installing = false;

  constructor(private readonly deps: UpdaterDeps) {}

  async startup(): Promise<void> {
    this.deps.onState({ kind: 'checking' });
    const result = await this.check(STARTUP_TIMEOUT_MS);
    if (result.kind === 'found') {
      this.deps.onState({ kind: 'found', version: result.info.version });
      await sleep(INSTALL_DELAY_MS);
      await this.install(result.info);
    } else {
      this.deps.onState(result.kind === 'failed' ? { kind: 'unreachable' } : { kind: 'idle' });
    }
    setTimeout(() => {
      void this.background();
      setInterval(() => void this.background(), RECHECK_EVERY_MS);
    }, FIRST_RECHECK_MS);
  }

  onFocus(): void {
    if (this.deps.now() - this.lastCheck > FOCUS_MIN_GAP_MS) void this.background();
  }

  async accept(): Promise<void> {
    if (this.offered) await this.install(this.offered);
  }

  dismiss(): void {
    this.offered = null;
    this.deps.onState({ kind: 'idle' });
  }

  async background(): Promise<void> {
    if (this.installing || this.offered) return;
    const result = await this.check();
    if (result.kind !== 'found') return;
    this.offered = result.info;
    this.deps.onState({ kind: 'offer', version: result.info.version });
  }

  private async check(timeoutMs?: number): Promise<CheckResult> {
    if (this.unavailable) return { kind: 'unavailable' };
    this.lastCheck = this.deps.now();
    try {
      const info = await this.deps.invoke<UpdateInfo | null>('plugin:updater|check', {}, { timeoutMs });
      return info && typeof info.version === 'string' ? { kind: 'found', info } : { kind: 'none' };
    } catch (e) {
      if (isCommandNotFound(e)) {
        this.unavailable = true;
        return { kind: 'unavailable' };
      }
      return { kind: 'failed' };
    }
  }

  private async install(info: UpdateInfo): Promise<void> {
    this.installing = true;
    this.deps.onState({ kind: 'installing', version: info.version });
    try {
      await this.deps.invoke('plugin:updater|download_and_install');
    } catch (e) {
      this.offered = null;
      this.deps.onState({ kind: 'failed', message: (e as Error).message });
    } finally {
      this.installing = false;
    }
  }
}
