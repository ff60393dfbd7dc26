// The network screen: the ping test to the player's own targets (game servers,
// DNS, the router) with its figures and a chart, and the programs blocked in the
// firewall for this run of the program.
import { h } from './dom';
import { formatNumber } from './format';
import { pick } from './i18n';
import { invoke as realInvoke } from './ipc';
import type { Screen } from './screens';
import type { PingResult } from './types';
import { panel, statusLine, table } from './widgets';

type Invoke = typeof realInvoke;

const texts = {
  de: {
    title: 'Netzwerk',
    pingTitle: 'Ping-Test',
    pingHint: 'Zehn Echos je Ziel im Abstand von 0,2 s, alle Ziele gleichzeitig. Nur IPv4-Adressen (z. B. 1.1.1.1), keine Hostnamen.',
    label: 'Name',
    address: 'IPv4-Adresse',
    add: 'Ziel hinzufügen',
    remove: 'Entfernen',
    run: 'Ping-Test starten',
    running: (n: number) => `Ping-Test läuft: ${n} ${n === 1 ? 'Ziel' : 'Ziele'}, bis zu 12 Sekunden …`,
    failed: 'Der Ping-Test ist fehlgeschlagen: ',
    done: (n: number) => `${n} ${n === 1 ? 'Ziel' : 'Ziele'} getestet.`,
    noTargets: 'Trage mindestens ein Ziel ein.',
    tooMany: (max: number) => `Höchstens ${max} Ziele auf einmal.`,
    received: 'Antworten',
    min: 'Min',
    avg: 'Ø',
    max: 'Max',
    jitter: 'Jitter',
    loss: 'Verlust',
    chartTitle: 'Antwortzeiten (Min bis Max, Strich: Durchschnitt)',
    noReply: 'keine Antwort',
    blockTitle: 'Gesperrte Programme',
    blockHint:
      'Eine Sperre legt zwei Firewall-Regeln an (ein- und ausgehend) und gilt bis zum Beenden von ZizirurIzudur. Dafür sind Administratorrechte nötig.',
    path: 'Programmpfad (z. B. C:\\Games\\Spiel\\spiel.exe)',
    block: 'Sperren',
    unblock: 'Freigeben',
    blocked: (p: string) => `Gesperrt: ${p}`,
    unblocked: (p: string) => `Freigegeben: ${p}`,
    blockFailed: 'Sperren fehlgeschlagen: ',
    unblockFailed: 'Freigeben fehlgeschlagen: ',
    noneBlocked: 'In dieser Sitzung ist kein Programm gesperrt.',
  },
  en: {
    title: 'Network',
    pingTitle: 'Ping test',
    pingHint: 'Ten echoes per target, 0.2 s apart, all targets at once. IPv4 addresses only (e.g. 1.1.1.1), no host names.',
    label: 'Name',
    address: 'IPv4 address',
    add: 'Add target',
    remove: 'Remove',
    run: 'Start ping test',
    running: (n: number) => `Ping test running: ${n} ${n === 1 ? 'target' : 'targets'}, up to 12 seconds …`,
    failed: 'The ping test failed: ',
    done: (n: number) => `${n} ${n === 1 ? 'target' : 'targets'} tested.`,
    noTargets: 'Enter at least one target.',
    tooMany: (max: number) => `At most ${max} targets at once.`,
    received: 'Replies',
    min: 'Min',
    avg: 'Avg',
    max: 'Max',
    jitter: 'Jitter',
    loss: 'Loss',
    chartTitle: 'Reply times (min to max, mark: average)',
    noReply: 'no reply',
    blockTitle: 'Blocked programs',
    blockHint:
      'A block adds two firewall rules (inbound and outbound) and lasts until ZizirurIzudur ends. It needs administrator rights.',
    path: 'Program path (e.g. C:\\Games\\Game\\game.exe)',
    block: 'Block',
    unblock: 'Unblock',
    blocked: (p: string) => `Blocked: ${p}`,
    unblocked: (p: string) => `Unblocked: ${p}`,
    blockFailed: 'Blocking failed: ',
    unblockFailed: 'Unblocking failed: ',
    noneBlocked: 'No program is blocked in this session.',
  },
};

/** The back end refuses more in one request. */
export const MAX_PING_TARGETS = 16;
const TARGETS_KEY = 'zz.network.pingTargets';
const BLOCKED_KEY = 'zz.network.blocked';

export type PingTarget = [string, string];

export const DEFAULT_TARGETS: PingTarget[] = [
  ['Cloudflare DNS', '1.1.1.1'],
  ['Google DNS', '8.8.8.8'],
  ['Router', '192.168.178.1'],
];

function loadList<T>(storage: Storage | undefined, key: string, valid: (v: unknown) => v is T, fallback: T[]): T[] {
  try {
    const raw = storage?.getItem(key);
    if (!raw) return fallback.slice();
    const parsed: unknown = JSON.parse(raw);
    return Array.isArray(parsed) && parsed.every(valid) ? (parsed as T[]) : fallback.slice();
  } catch {
    return fallback.slice();
  }
}

const isTarget = (v: unknown): v is PingTarget =>
  Array.isArray(v) && v.length === 2 && typeof v[0] === 'string' && typeof v[1] === 'string';
const isText = (v: unknown): v is string => typeof v === 'string';

/** The chart's scale: the largest maximum, rounded up to a step of 10 ms (at least 10). */
export function chartScale(results: PingResult[]): number {
  const top = Math.max(0, ...results.filter((r) => r.received > 0).map((r) => r.max_ms));
  return Math.max(10, Math.ceil(top / 10) * 10);
}

export interface NetworkDeps {
  invoke?: Invoke;
  /** Where the targets and this session's blocks are kept (tests pass their own). */
  storage?: Storage;
  session?: Storage;
}

export function createNetworkScreen(deps: NetworkDeps = {}): Screen {
  const invoke = deps.invoke ?? realInvoke;
  const storage = deps.storage ?? globalThis.localStorage;
  const session = deps.session ?? globalThis.sessionStorage;
  let targets = loadList(storage, TARGETS_KEY, isTarget, DEFAULT_TARGETS);
  // Blocks last for one run of the program; the page remembers the ones it made.
  let blocked = loadList(session, BLOCKED_KEY, isText, []);
  let results: PingResult[] = [];
  let root: HTMLElement | null = null;
  let pingStatus: HTMLElement | null = null;
  let blockStatus: HTMLElement | null = null;
  let running = false;
  let generation = 0;

  const saveTargets = () => storage?.setItem(TARGETS_KEY, JSON.stringify(targets));
  const saveBlocked = () => session?.setItem(BLOCKED_KEY, JSON.stringify(blocked));

  function targetRows(tx: typeof texts.de): HTMLElement {
    const rows = targets.map((target, i) => {
      const name = h('input', { type: 'text', value: target[0], 'aria-label': tx.label, maxlength: 60 });
      const address = h('input', { type: 'text', value: target[1], 'aria-label': tx.address, maxlength: 15, class: 'mono' });
      name.addEventListener('change', () => {
        targets[i] = [name.value, targets[i]![1]];
        saveTargets();
      });
      address.addEventListener('change', () => {
        targets[i] = [targets[i]![0], address.value.trim()];
        saveTargets();
      });
      const remove = h('button', { type: 'button', class: 'secondary', disabled: running }, tx.remove);
      remove.addEventListener('click', () => {
        targets.splice(i, 1);
        saveTargets();
        render();
      });
      return h('div', { class: 'ping-target', 'data-target': String(i) }, name, address, remove);
    });
    const add = h('button', { type: 'button', class: 'secondary', disabled: running || targets.length >= MAX_PING_TARGETS }, tx.add);
    add.addEventListener('click', () => {
      targets.push(['', '']);
      saveTargets();
      render();
    });
    const run = h('button', { type: 'button', class: 'run-ping', disabled: running }, tx.run);
    run.addEventListener('click', () => void runTest());
    return h('div', { class: 'ping-targets' }, ...rows, h('div', { class: 'actions' }, add, run));
  }

  function chart(tx: typeof texts.de): HTMLElement | null {
    if (!results.length) return null;
    const scale = chartScale(results);
    const rows = results.map((r) => {
      const track = h('div', { class: 'ping-track' });
      if (r.received > 0) {
        const bar = h('div', { class: 'ping-range' });
        bar.style.left = `${(r.min_ms / scale) * 100}%`;
        bar.style.width = `max(3px, ${((r.max_ms - r.min_ms) / scale) * 100}%)`;
        const mark = h('div', { class: 'ping-avg', title: `${tx.avg} ${formatNumber(r.avg_ms, 1, ' ms')}` });
        mark.style.left = `${(r.avg_ms / scale) * 100}%`;
        track.append(bar, mark);
      } else {
        track.append(h('span', { class: 'ping-none' }, tx.noReply));
      }
      const figure =
        r.received > 0 ? `${formatNumber(r.avg_ms, 1, ' ms')} · ${formatNumber(r.loss_pct, 0, '%')}` : formatNumber(100, 0, '%');
      return h('div', { class: 'ping-row' }, h('span', { class: 'ping-name' }, r.label || r.address), track, h('span', { class: 'num' }, figure));
    });
    const axis = h('div', { class: 'ping-row ping-axis' }, h('span', {}), h('div', { class: 'ping-scale' }, h('span', {}, '0'), h('span', {}, `${scale} ms`)), h('span', {}));
    return h('figure', { class: 'ping-chart', 'aria-label': tx.chartTitle }, h('figcaption', {}, tx.chartTitle), ...rows, axis);
  }

  function resultTable(tx: typeof texts.de): HTMLElement | null {
    if (!results.length) return null;
    const ms = (v: number, r: PingResult) => (r.received > 0 ? formatNumber(v, 1, ' ms') : '–');
    return table(
      [
        { label: tx.label, cell: (r) => r.label },
        { label: tx.address, cell: (r) => r.address },
        { label: tx.received, cell: (r) => `${r.received} / ${r.sent}`, numeric: true },
        { label: tx.min, cell: (r) => ms(r.min_ms, r), numeric: true },
        { label: tx.avg, cell: (r) => ms(r.avg_ms, r), numeric: true },
        { label: tx.max, cell: (r) => ms(r.max_ms, r), numeric: true },
        { label: tx.jitter, cell: (r) => ms(r.jitter_ms, r), numeric: true },
        { label: tx.loss, cell: (r) => formatNumber(r.loss_pct, 0, '%'), numeric: true },
      ],
      results,
      (r) => ({ 'data-ping': r.address, class: r.loss_pct >= 100 ? 'bad' : '' }),
    );
  }

  function blockPanel(tx: typeof texts.de): HTMLElement {
    const input = h('input', { type: 'text', class: 'mono block-path', placeholder: tx.path, 'aria-label': tx.path, spellcheck: 'false' });
    const button = h('button', { type: 'button' }, tx.block);
    button.addEventListener('click', () => void setBlocked(input.value.trim(), true));
    const list = blocked.length
      ? h(
          'ul',
          { class: 'blocked-list' },
          ...blocked.map((p) => {
            const free = h('button', { type: 'button', class: 'secondary' }, tx.unblock);
            free.addEventListener('click', () => void setBlocked(p, false));
            return h('li', { 'data-blocked': p }, h('span', { class: 'mono' }, p), free);
          }),
        )
      : h('p', { class: 'note' }, tx.noneBlocked);
    blockStatus = h('div', {});
    return panel(tx.blockTitle, h('p', { class: 'note' }, tx.blockHint), h('div', { class: 'block-form' }, input, button), blockStatus, list);
  }

  function render(): void {
    if (!root) return;
    const tx = pick(texts);
    pingStatus = pingStatus ?? h('div', {});
    root.replaceChildren(
      h('div', { class: 'screen-head' }, h('h1', {}, tx.title)),
      panel(tx.pingTitle, h('p', { class: 'note' }, tx.pingHint), targetRows(tx), pingStatus, chart(tx), resultTable(tx)),
      blockPanel(tx),
    );
  }

  async function runTest(): Promise<void> {
    const tx = pick(texts);
    const asked = targets.filter((t) => t[1].trim() !== '').map((t): PingTarget => [t[0].trim() || t[1].trim(), t[1].trim()]);
    if (!asked.length) {
      pingStatus?.replaceChildren(statusLine(tx.noTargets, true));
      return;
    }
    if (asked.length > MAX_PING_TARGETS) {
      pingStatus?.replaceChildren(statusLine(tx.tooMany(MAX_PING_TARGETS), true));
      return;
    }
    const run = ++generation;
    running = true;
    pingStatus = h('div', {}, statusLine(tx.running(asked.length)));
    render();
    try {
      const reply = await invoke<PingResult[]>('run_ping_test', { targets: asked });
      if (run !== generation) return;
      results = reply;
      pingStatus = h('div', {}, statusLine(pick(texts).done(reply.length)));
    } catch (err) {
      if (run !== generation) return;
      pingStatus = h('div', {}, statusLine(pick(texts).failed + (err as Error).message, true));
    } finally {
      if (run === generation) {
        running = false;
        render();
      }
    }
  }

  async function setBlocked(path: string, on: boolean): Promise<void> {
    const tx = pick(texts);
    if (!path) return;
    try {
      await invoke<null>('network_set_blocked', { path, blocked: on });
      const lower = path.toLowerCase();
      blocked = blocked.filter((p) => p.toLowerCase() !== lower);
      if (on) blocked.push(path);
      saveBlocked();
      render();
      blockStatus?.replaceChildren(statusLine(on ? tx.blocked(path) : tx.unblocked(path)));
    } catch (err) {
      blockStatus?.replaceChildren(statusLine((on ? tx.blockFailed : tx.unblockFailed) + (err as Error).message, true));
    }
  }

  return {
    id: 'network',
    get label() {
      return pick(texts).title;
    },
    mount(el) {
      root = el;
      pingStatus = null;
      render();
    },
    unmount() {
      generation++;
      running = false;
      root = pingStatus = blockStatus = null;
    },
  };
}
