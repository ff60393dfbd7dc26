// Update check: at start-up (installing a found update at once), 5 minutes after
// start, every 30 minutes and when the window gains the focus more than 10
// minutes after the last check (offering a found update in a banner). A check
// the program makes by itself stays quiet when it fails: the settings show its
// outcome. Only a check the user asked for reports every outcome in the banner.
import { errorTwin, invoke as realInvoke, isCommandNotFound } from './ipc';

export const STARTUP_TIMEOUT_MS = 8_000;
export const INSTALL_DELAY_MS = 1_500;
export const FIRST_RECHECK_MS = 5 * 60_000;
export const RECHECK_EVERY_MS = 30 * 60_000;
export const FOCUS_MIN_GAP_MS = 10 * 60_000;

export interface UpdateInfo {
  version: string;
}

/** What the banner shows; "idle" hides it. */
export type UpdateState =
  | { kind: 'idle' }
  | { kind: 'checking' }
  | { kind: 'unreachable'; message: string; message_en?: string }
  | { kind: 'current' }
  | { kind: 'found'; version: string }
  | { kind: 'installing'; version: string }
  | { kind: 'offer'; version: string }
  | { kind: 'failed'; message: string; message_en?: string };

/** The outcome of the latest check, as the settings show it. */
export type LastCheck =
  | { at: number; outcome: 'none' }
  | { at: number; outcome: 'found'; version: string }
  | { at: number; outcome: 'failed'; message: string; message_en?: string };

type CheckResult =
  | { kind: 'none' }
  | { kind: 'found'; info: UpdateInfo }
  | { kind: 'failed'; message: string; message_en?: string }
  | { kind: 'unavailable'; message: string };

export interface UpdaterDeps {
  invoke: typeof realInvoke;
  now: () => number;
  onState: (state: UpdateState) => void;
}

const sleep = (ms: number) => new Promise<void>((r) => setTimeout(r, ms));

let shared: UpdateWatcher | null = null;

/** The program's one update watcher, once the page has made it. */
export function sharedUpdater(): UpdateWatcher | null {
  return shared;
}

export class UpdateWatcher {
  private lastCheckAt = 0;
  // A build without an updater answers "Command … not found": then nothing is checked again.
  private unavailable: string | null = null;
  private offered: UpdateInfo | null = null;
  private installing = false;
  private latest: LastCheck | null = null;
  private readonly checkListeners = new Set<(last: LastCheck) => void>();

  constructor(private readonly deps: UpdaterDeps) {}

  /** Makes this the watcher that the settings screen reports and asks. */
  share(): this {
    shared = this;
    return this;
  }

  get lastCheck(): LastCheck | null {
    return this.latest;
  }

  /** Calls the listener after every check; returns the function that stops it. */
  onCheck(listener: (last: LastCheck) => void): () => void {
    this.checkListeners.add(listener);
    return () => this.checkListeners.delete(listener);
  }

  async startup(): Promise<void> {
    const result = await this.check(STARTUP_TIMEOUT_MS);
    if (result.kind === 'found') {
      this.deps.onState({ kind: 'found', version: result.info.version });
      await sleep(INSTALL_DELAY_MS);
      await this.install(result.info);
    }
    setTimeout(() => {
      void this.background();
      setInterval(() => void this.background(), RECHECK_EVERY_MS);
    }, FIRST_RECHECK_MS);
  }

  onFocus(): void {
    if (this.deps.now() - this.lastCheckAt > FOCUS_MIN_GAP_MS) void this.background();
  }

  /** The check the user asked for: its outcome, whatever it is, shows in the banner. */
  async checkNow(): Promise<void> {
    if (this.installing) return;
    this.deps.onState({ kind: 'checking' });
    const result = await this.check(STARTUP_TIMEOUT_MS);
    if (result.kind === 'found') this.offer(result.info);
    else if (result.kind === 'none') this.deps.onState({ kind: 'current' });
    else this.deps.onState({ kind: 'unreachable', message: result.message, message_en: result.kind === 'failed' ? result.message_en : undefined });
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
    if (result.kind === 'found') this.offer(result.info);
  }

  private offer(info: UpdateInfo): void {
    this.offered = info;
    this.deps.onState({ kind: 'offer', version: info.version });
  }

  private async check(timeoutMs?: number): Promise<CheckResult> {
    if (this.unavailable !== null) return { kind: 'unavailable', message: this.unavailable };
    this.lastCheckAt = this.deps.now();
    let result: CheckResult;
    try {
      const info = await this.deps.invoke<UpdateInfo | null>('plugin:updater|check', {}, { timeoutMs });
      result = info && typeof info.version === 'string' ? { kind: 'found', info } : { kind: 'none' };
    } catch (e) {
      const message = (e as Error).message;
      if (isCommandNotFound(e)) {
        this.unavailable = message;
        return { kind: 'unavailable', message };
      }
      result = { kind: 'failed', ...errorTwin(e) };
    }
    const at = this.deps.now();
    this.latest =
      result.kind === 'found'
        ? { at, outcome: 'found', version: result.info.version }
        : result.kind === 'failed'
          ? { at, outcome: 'failed', message: result.message, message_en: result.message_en }
          : { at, outcome: 'none' };
    for (const l of [...this.checkListeners]) l(this.latest);
    return result;
  }

  private async install(info: UpdateInfo): Promise<void> {
    this.installing = true;
    this.deps.onState({ kind: 'installing', version: info.version });
    try {
      await this.deps.invoke('plugin:updater|download_and_install');
    } catch (e) {
      this.offered = null;
      this.deps.onState({ kind: 'failed', ...errorTwin(e) });
    } finally {
      this.installing = false;
    }
  }
}
