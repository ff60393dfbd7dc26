// Repeats a read while its screen is open and the page is visible: a hidden
// window (minimised, in the tray) asks the program for nothing. One read at a
// time; the next starts one interval after the previous one started, or at
// once when a read took longer.
export interface PollerOptions {
  intervalMs: number;
  tick: () => Promise<void>;
  doc?: Document;
  now?: () => number;
}

export class Poller {
  private readonly doc: Document;
  private readonly now: () => number;
  private timer: ReturnType<typeof setTimeout> | undefined;
  private running = false;
  private inFlight = false;
  private again = false;
  private readonly onVisibility = () => {
    if (this.doc.visibilityState === 'visible') this.poke();
    else this.clearTimer();
  };

  constructor(private readonly options: PollerOptions) {
    this.doc = options.doc ?? document;
    this.now = options.now ?? (() => Date.now());
  }

  get active(): boolean {
    return this.running;
  }

  start(): void {
    if (this.running) return;
    this.running = true;
    this.doc.addEventListener('visibilitychange', this.onVisibility);
    this.poke();
  }

  stop(): void {
    this.running = false;
    this.doc.removeEventListener('visibilitychange', this.onVisibility);
    this.clearTimer();
  }

  /** Reads now (or right after the read under way), then keeps the rhythm. */
  poke(): void {
    if (!this.running || this.doc.visibilityState !== 'visible') return;
    this.clearTimer();
    if (this.inFlight) {
      this.again = true;
      return;
    }
    void this.run();
  }

  private async run(): Promise<void> {
    this.inFlight = true;
    const started = this.now();
    try {
      await this.options.tick();
    } catch {
      // The tick shows its own failure; polling goes on.
    } finally {
      this.inFlight = false;
    }
    if (!this.running || this.doc.visibilityState !== 'visible') return;
    if (this.again) {
      this.again = false;
      void this.run();
      return;
    }
    const wait = Math.max(0, this.options.intervalMs - (this.now() - started));
    this.timer = setTimeout(() => {
      this.timer = undefined;
      void this.run();
    }, wait);
  }

  private clearTimer(): void {
    if (this.timer !== undefined) clearTimeout(this.timer);
    this.timer = undefined;
  }
}
