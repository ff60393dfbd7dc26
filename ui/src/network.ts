// The network screen: which program uses the network, how fast and to which
// hosts, the ping to the internet and the router over the last minute, ending or
// blocking a program, the ping test to the player's own targets, and the network
// tuning switches.
import { h } from './dom';
import { formatBytes, formatNumber, isFigure } from './format';
import { pick } from './i18n';
import { invoke as realInvoke } from './ipc';
import { Poller } from './poller';
import type { Screen } from './screens';
import type { NetworkProcessEntry, NetworkRemote, NetworkSnapshot, NetworkTuningStatus, PingResult } from './types';
import { badge, panel, statusLine, table } from './widgets';

type Invoke = typeof realInvoke;

const texts = {
  de: {
    title: 'Netzwerk',
    liveTitle: 'Programme im Netzwerk',
    loading: 'Netzwerkansicht wird geladen …',
    liveFailed: 'Die Netzwerkansicht ist nicht verfügbar: ',
    noRates: 'Datenraten brauchen Administratorrechte (Kernel-Netzwerk-Ablaufverfolgung); gezeigt werden nur die Verbindungen.',
    startingRates: 'Die Messung der Datenraten startet …',
    totals: (up: string, down: string) => `Gesamt: ↑ ${up} · ↓ ${down}`,
    gateway: (g: string) => `Router: ${g}`,
    noGateway: 'Kein Standard-Gateway',
    noProcesses: 'Kein Programm hat gerade eine Verbindung.',
    colProgram: 'Programm',
    colUp: '↑ Senden',
    colDown: '↓ Empfangen',
    colConnections: 'TCP',
    colConnectionsTitle: 'Aufgebaute TCP-Verbindungen (davon eingehend)',
    colPorts: 'Ports',
    colPortsTitle: 'Lauschende TCP-Ports · Zahl der UDP-Sockets',
    colRemotes: 'Gegenstellen',
    colActions: '',
    game: 'Spiel',
    windows: 'Windows',
    isBlocked: 'gesperrt',
    incoming: 'ein',
    outgoing: 'aus',
    end: 'Beenden',
    endAsk: (name: string, pid: number) => `${name} (PID ${pid}) wirklich beenden? Nicht gespeicherte Daten gehen verloren.`,
    ended: (name: string) => `${name} wurde beendet.`,
    endFailed: 'Beenden fehlgeschlagen: ',
    pingChartTitle: 'Ping der letzten Minute',
    internet: 'Internet (1.1.1.1)',
    router: 'Router',
    lost: 'verloren',
    tuningTitle: 'Netzwerk-Tuning',
    tuningHint:
      'Die Werte von vor der ersten Änderung werden gesichert; Ausschalten stellt sie wieder her. Änderungen an Nagle und den Adaptern wirken meist erst nach einem Neustart.',
    tuningNoAdmin: 'Zum Umschalten braucht ZizirurIzudur Administratorrechte.',
    tuningFailed: 'Umschalten fehlgeschlagen: ',
    tuningDone: 'Gespeichert.',
    nagle: 'Nagle-Algorithmus aus (TCPNoDelay, TcpAckFrequency)',
    throttling: 'Netzwerk-Drosselung für Multimedia aus',
    updateSharing: 'Update-Übermittlung an andere PCs aus',
    nic: 'Netzwerkadapter auf niedrige Latenz stellen',
    nicOn: 'Anwenden',
    nicOff: 'Zurücksetzen',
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
      'Gesperrt wird über „Sperren“ in der Programmliste: zwei Firewall-Regeln (ein- und ausgehend), gültig bis zum Beenden von ZizirurIzudur. Dafür sind Administratorrechte nötig.',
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
    liveTitle: 'Programs on the network',
    loading: 'Loading the network view …',
    liveFailed: 'The network view is not available: ',
    noRates: 'Data rates need administrator rights (kernel network trace); only the connections are shown.',
    startingRates: 'Starting the data rate measurement …',
    totals: (up: string, down: string) => `Total: ↑ ${up} · ↓ ${down}`,
    gateway: (g: string) => `Router: ${g}`,
    noGateway: 'No default gateway',
    noProcesses: 'No program has a connection right now.',
    colProgram: 'Program',
    colUp: '↑ Send',
    colDown: '↓ Receive',
    colConnections: 'TCP',
    colConnectionsTitle: 'Established TCP connections (incoming)',
    colPorts: 'Ports',
    colPortsTitle: 'Listening TCP ports · number of UDP sockets',
    colRemotes: 'Remote hosts',
    colActions: '',
    game: 'Game',
    windows: 'Windows',
    isBlocked: 'blocked',
    incoming: 'in',
    outgoing: 'out',
    end: 'End',
    endAsk: (name: string, pid: number) => `Really end ${name} (PID ${pid})? Unsaved data is lost.`,
    ended: (name: string) => `${name} was ended.`,
    endFailed: 'Ending failed: ',
    pingChartTitle: 'Ping of the last minute',
    internet: 'Internet (1.1.1.1)',
    router: 'Router',
    lost: 'lost',
    tuningTitle: 'Network tuning',
    tuningHint:
      'The values from before the first change are kept; switching off puts them back. Nagle and adapter changes mostly take effect after a restart.',
    tuningNoAdmin: 'Switching needs administrator rights.',
    tuningFailed: 'Switching failed: ',
    tuningDone: 'Saved.',
    nagle: "Nagle's algorithm off (TCPNoDelay, TcpAckFrequency)",
    throttling: 'Multimedia network throttling off',
    updateSharing: 'Update delivery to other PCs off',
    nic: 'Set the network adapters to low latency',
    nicOn: 'Apply',
    nicOff: 'Reset',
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
      'Block a program with “Block” in the program list: two firewall rules (inbound and outbound) that last until ZizirurIzudur ends. It needs administrator rights.',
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


/** How often the page asks for the network view while it is open. */
export const SNAPSHOT_INTERVAL_MS = 2000;

/** Bytes per second as the table shows them: "1,5 MiB/s"; "–" without a figure. */
export function formatRate(bps: number | null | undefined): string {
  if (!isFigure(bps) || bps < 0) return formatNumber(null);
  return `${formatBytes(bps)}/s`;
}

/** A remote endpoint as one line of text: the host name when known, else the address. */
export function remoteText(r: NetworkRemote): string {
  const where = r.address.includes(':') ? `[${r.address}]:${r.port}` : `${r.address}:${r.port}`;
  return r.host ? `${r.host} (${where})` : where;
}

const SVG = 'http://www.w3.org/2000/svg';
const CHART_W = 600;
const CHART_H = 120;

/** The chart's top in ms: the slowest reply rounded up to 10 ms, at least 20. */
export function historyScale(...series: (number | null)[][]): number {
  const top = Math.max(0, ...series.flat().filter(isFigure));
  return Math.max(20, Math.ceil(top / 10) * 10);
}

/** One line per history, oldest left; a lost echo breaks the line and is marked at the bottom. */
export function historyPath(values: (number | null)[], scale: number, slots = 60): string {
  const step = CHART_W / Math.max(1, slots - 1);
  const offset = slots - values.length;
  let path = '';
  let open = false;
  values.forEach((v, i) => {
    if (!isFigure(v)) {
      open = false;
      return;
    }
    const x = (offset + i) * step;
    const y = CHART_H - (Math.min(v, scale) / scale) * CHART_H;
    path += `${open ? 'L' : 'M'}${x.toFixed(1)},${y.toFixed(1)}`;
    open = true;
  });
  return path;
}

function svg<K extends keyof SVGElementTagNameMap>(tag: K, attrs: Record<string, string>): SVGElementTagNameMap[K] {
  const el = document.createElementNS(SVG, tag);
  for (const [k, v] of Object.entries(attrs)) el.setAttribute(k, v);
  return el;
}

function lastFigure(values: (number | null)[]): number | null {
  for (let i = values.length - 1; i >= 0; i--) if (isFigure(values[i])) return values[i]!;
  return null;
}

function pingHistoryChart(tx: typeof texts.de, snap: NetworkSnapshot): HTMLElement {
  const scale = historyScale(snap.ping_internet_ms, snap.ping_router_ms);
  const chart = svg('svg', { viewBox: `0 0 ${CHART_W} ${CHART_H}`, class: 'ping-history', preserveAspectRatio: 'none', role: 'img', 'aria-label': tx.pingChartTitle });
  for (const frac of [0.25, 0.5, 0.75]) chart.append(svg('line', { x1: '0', x2: String(CHART_W), y1: String(CHART_H * frac), y2: String(CHART_H * frac), class: 'grid' }));
  const series: [string, (number | null)[], string][] = [
    ['internet', snap.ping_internet_ms, tx.internet],
    ['router', snap.ping_router_ms, tx.router],
  ];
  for (const [cls, values] of series) {
    chart.append(svg('path', { d: historyPath(values, scale), class: `line ${cls}` }));
    const step = CHART_W / 59;
    values.forEach((v, i) => {
      if (v === null) chart.append(svg('rect', { x: String((60 - values.length + i) * step - 1.5), y: String(CHART_H - 6), width: '3', height: '6', class: `lost ${cls}` }));
    });
  }
  const legend = h(
    'div',
    { class: 'ping-legend' },
    ...series.map(([cls, values, label]) => {
      const lost = values.filter((v) => v === null).length;
      return h(
        'span',
        { class: `legend ${cls}` },
        h('span', { class: 'swatch' }),
        `${label}: ${formatNumber(lastFigure(values), 0, 'ms')}${lost ? ` · ${lost} ${tx.lost}` : ''}`,
      );
    }),
    h('span', { class: 'note' }, `0–${scale} ms`),
  );
  return h('figure', { class: 'ping-history-box' }, h('figcaption', {}, tx.pingChartTitle), chart, legend);
}

export interface NetworkDeps {
  invoke?: Invoke;
  /** Where the targets and this session's blocks are kept (tests pass their own). */
  storage?: Storage;
  session?: Storage;
  doc?: Document;
  /** Asks before a process is ended (tests answer for the user). */
  confirm?: (question: string) => boolean;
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
  let snapshot: NetworkSnapshot | null = null;
  let liveError: string | null = null;
  let liveNote: HTMLElement | null = null; // the outcome of the last end or block from the list
  let tuning: NetworkTuningStatus | null = null;
  let tuningNote: HTMLElement | null = null;
  let tuningBusy = false;
  let poller: Poller | null = null;
  // Kept across renders, so that a poll never touches what the user is typing.
  let live: HTMLElement | null = null;
  let tuningBox: HTMLElement | null = null;
  const ask = deps.confirm ?? ((q: string) => globalThis.confirm(q));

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
    return panel(tx.blockTitle, h('p', { class: 'note' }, tx.blockHint), blockStatus, list);
  }

  function remotesCell(tx: typeof texts.de, e: NetworkProcessEntry): HTMLElement {
    return h(
      'ul',
      { class: 'remotes' },
      ...e.remotes.map((r) =>
        h(
          'li',
          { title: r.host ?? r.address },
          // Names from reverse lookups are outside text: always text nodes, never markup.
          h('span', { class: 'mono' }, remoteText(r)),
          ` ${r.protocol} ${r.direction === 'in' ? tx.incoming : tx.outgoing}`,
          r.rate_bps ? ` · ${formatRate(r.rate_bps)}` : '',
        ),
      ),
    );
  }

  function actionsCell(tx: typeof texts.de, e: NetworkProcessEntry, admin: boolean): HTMLElement {
    if (e.protected) return h('span', {});
    const end = h('button', { type: 'button', class: 'secondary end-process' }, tx.end);
    end.addEventListener('click', () => void endProcess(e));
    const cell = h('div', { class: 'row-actions' }, end);
    if (e.path && !e.blocked) {
      const block = h('button', { type: 'button', class: 'secondary block-process', disabled: !admin }, tx.block);
      block.addEventListener('click', () => void setBlocked(e.path!, true));
      cell.append(block);
    }
    return cell;
  }

  function renderLive(): void {
    if (!live) return;
    const tx = pick(texts);
    if (!snapshot) {
      live.replaceChildren(panel(tx.liveTitle, liveError ? statusLine(tx.liveFailed + liveError, true) : statusLine(tx.loading)));
      return;
    }
    const snap = snapshot;
    const head = h(
      'p',
      { class: 'net-summary' },
      snap.rates_available ? tx.totals(formatRate(snap.total_upload_bps), formatRate(snap.total_download_bps)) : '',
      snap.rates_available ? ' · ' : '',
      snap.gateway ? tx.gateway(snap.gateway) : tx.noGateway,
    );
    const rates = snap.rates_available ? null : statusLine(snap.is_admin ? tx.startingRates : tx.noRates);
    const list = snap.processes.length
      ? h(
          'div',
          { class: 'scroll' },
          table(
            [
              {
                label: tx.colProgram,
                wrap: true,
                cell: (e) =>
                  h(
                    'div',
                    { title: e.path ?? '' },
                    h('strong', {}, e.name),
                    ` · ${e.pid} `,
                    e.is_game ? badge(tx.game, 'on') : '',
                    e.protected ? badge(tx.windows, 'info') : '',
                    e.blocked ? badge(tx.isBlocked, 'protected') : '',
                  ),
              },
              { label: tx.colUp, cell: (e) => (snap.rates_available ? formatRate(e.upload_bps) : '–'), numeric: true },
              { label: tx.colDown, cell: (e) => (snap.rates_available ? formatRate(e.download_bps) : '–'), numeric: true },
              {
                label: tx.colConnections,
                title: tx.colConnectionsTitle,
                cell: (e) => (e.incoming_connections ? `${e.tcp_connections} (${e.incoming_connections} ${tx.incoming})` : String(e.tcp_connections)),
                numeric: true,
              },
              {
                label: tx.colPorts,
                title: tx.colPortsTitle,
                cell: (e) => [[...new Set(e.listening_ports)].join(', '), e.udp_ports ? `UDP ${e.udp_ports}` : ''].filter(Boolean).join(' · ') || '–',
              },
              { label: tx.colRemotes, cell: (e) => remotesCell(tx, e), wrap: true },
              { label: tx.colActions, cell: (e) => actionsCell(tx, e, snap.is_admin) },
            ],
            snap.processes,
            (e) => ({ 'data-pid': String(e.pid) }),
          ),
        )
      : h('p', { class: 'note' }, tx.noProcesses);
    live.replaceChildren(panel(tx.liveTitle, head, rates, liveNote, pingHistoryChart(tx, snap), list));
  }

  function tuningSwitch(label: string, item: string, on: boolean, enabled: boolean): HTMLElement {
    const box = h('input', { type: 'checkbox', 'data-item': item, checked: on, disabled: !enabled });
    box.addEventListener('change', () => void setTuning(item, box.checked));
    return h('label', { class: 'switch-row' }, box, ` ${label}`);
  }

  function renderTuning(): void {
    if (!tuningBox) return;
    const tx = pick(texts);
    if (!tuning) {
      tuningBox.replaceChildren(panel(tx.tuningTitle, statusLine(tx.loading)));
      return;
    }
    const enabled = tuning.is_admin && !tuningBusy;
    const nicOn = h('button', { type: 'button', class: 'secondary', 'data-item': 'nic', disabled: !enabled }, tx.nicOn);
    nicOn.addEventListener('click', () => void setTuning('nic', true));
    const nicOff = h('button', { type: 'button', class: 'secondary', 'data-item': 'nic-off', disabled: !enabled }, tx.nicOff);
    nicOff.addEventListener('click', () => void setTuning('nic', false));
    tuningBox.replaceChildren(
      panel(
        tx.tuningTitle,
        h('p', { class: 'note' }, tx.tuningHint),
        tuning.is_admin ? null : statusLine(tx.tuningNoAdmin, true),
        tuningSwitch(tx.nagle, 'nagle', tuning.nagle_off, enabled),
        tuningSwitch(tx.throttling, 'throttling', tuning.throttling_off, enabled),
        tuningSwitch(tx.updateSharing, 'update_sharing', tuning.update_sharing_off, enabled),
        h('div', { class: 'switch-row' }, h('span', {}, tx.nic), nicOn, nicOff),
        tuningNote,
      ),
    );
  }

  function render(): void {
    if (!root) return;
    const tx = pick(texts);
    pingStatus = pingStatus ?? h('div', {});
    live = live ?? h('div', { class: 'net-live' });
    tuningBox = tuningBox ?? h('div', { class: 'net-tuning' });
    root.replaceChildren(
      h('div', { class: 'screen-head' }, h('h1', {}, tx.title)),
      live,
      panel(tx.pingTitle, h('p', { class: 'note' }, tx.pingHint), targetRows(tx), pingStatus, chart(tx), resultTable(tx)),
      blockPanel(tx),
      tuningBox,
    );
    renderLive();
    renderTuning();
  }

  async function readSnapshot(): Promise<void> {
    try {
      const reply = await invoke<NetworkSnapshot>('get_network_snapshot');
      if (!root) return;
      snapshot = reply;
      liveError = null;
      // What the program lists as blocked is the truth; the page's memory follows it.
      const listed = reply.processes.filter((e) => e.blocked && e.path).map((e) => e.path!);
      const known = new Set(blocked.map((p) => p.toLowerCase()));
      const added = listed.filter((p) => !known.has(p.toLowerCase()));
      if (added.length) {
        blocked = [...blocked, ...added];
        saveBlocked();
        render();
        return;
      }
    } catch (err) {
      if (!root) return;
      liveError = (err as Error).message;
    }
    renderLive();
  }

  async function readTuning(): Promise<void> {
    try {
      tuning = await invoke<NetworkTuningStatus>('get_network_tuning');
    } catch (err) {
      tuningNote = statusLine(pick(texts).tuningFailed + (err as Error).message, true);
    }
    renderTuning();
  }

  async function setTuning(item: string, on: boolean): Promise<void> {
    const tx = pick(texts);
    tuningBusy = true;
    renderTuning();
    try {
      tuning = await invoke<NetworkTuningStatus>('set_network_tuning', { item, on });
      tuningNote = statusLine(tx.tuningDone);
    } catch (err) {
      tuningNote = statusLine(tx.tuningFailed + (err as Error).message, true);
    } finally {
      tuningBusy = false;
      renderTuning();
    }
  }

  async function endProcess(e: NetworkProcessEntry): Promise<void> {
    const tx = pick(texts);
    if (!ask(tx.endAsk(e.name, e.pid))) return;
    try {
      await invoke<null>('network_end_process', { pid: e.pid });
      liveNote = statusLine(tx.ended(e.name));
    } catch (err) {
      liveNote = statusLine(tx.endFailed + (err as Error).message, true);
    }
    renderLive();
    poller?.poke();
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
      liveNote = null;
      render();
      blockStatus?.replaceChildren(statusLine(on ? tx.blocked(path) : tx.unblocked(path)));
      poller?.poke();
    } catch (err) {
      const line = statusLine((on ? tx.blockFailed : tx.unblockFailed) + (err as Error).message, true);
      if (on) {
        liveNote = line;
        renderLive();
      } else {
        blockStatus?.replaceChildren(line);
      }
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
      live = tuningBox = null;
      render();
      void readTuning();
      poller = new Poller({ intervalMs: SNAPSHOT_INTERVAL_MS, tick: readSnapshot, doc: deps.doc });
      poller.start();
    },
    unmount() {
      generation++;
      running = false;
      poller?.stop();
      poller = null;
      root = pingStatus = blockStatus = live = tuningBox = null;
    },
  };
}
