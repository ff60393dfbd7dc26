import { describe, expect, it, vi } from 'vitest';
import { InvokeError } from './ipc';
import { chartScale, createNetworkScreen, DEFAULT_TARGETS, formatRate, historyPath, historyScale, MAX_PING_TARGETS } from './network';
import type { NetworkProcessEntry, NetworkSnapshot, NetworkTuningStatus, PingResult } from './types';

const settle = () => new Promise((r) => setTimeout(r, 0));

class MemoryStorage {
  data = new Map<string, string>();
  getItem(k: string) {
    return this.data.get(k) ?? null;
  }
  setItem(k: string, v: string) {
    this.data.set(k, v);
  }
}

function result(label: string, address: string, extra: Partial<PingResult> = {}): PingResult {
  return { label, address, sent: 10, received: 10, min_ms: 12, avg_ms: 13, max_ms: 15, jitter_ms: 3, loss_pct: 0, ...extra };
}

function proc(pid: number, name: string, extra: Partial<NetworkProcessEntry> = {}): NetworkProcessEntry {
  return {
    pid,
    name,
    path: `C:\\Games\\${name}`,
    is_game: false,
    protected: false,
    blocked: false,
    upload_bps: 0,
    download_bps: 0,
    tcp_connections: 1,
    incoming_connections: 0,
    listening_ports: [],
    udp_ports: 0,
    remotes: [],
    ...extra,
  };
}

function snapshot(processes: NetworkProcessEntry[], extra: Partial<NetworkSnapshot> = {}): NetworkSnapshot {
  return {
    rates_available: true,
    is_admin: true,
    total_upload_bps: 1000,
    total_download_bps: 2048,
    processes,
    gateway: '192.168.178.1',
    ping_internet_ms: [14, null, 15],
    ping_router_ms: [1, 1, 2],
    ...extra,
  };
}

const TUNING: NetworkTuningStatus = { nagle_off: false, throttling_off: true, update_sharing_off: false, is_admin: true };

type Handler = (c: string, a?: Record<string, unknown>) => Promise<unknown>;

/** The live reads answer with a fixed view unless the test handles them. */
function withLive(handler: Handler, view: NetworkSnapshot = snapshot([])): Handler {
  return async (c, a) => {
    const mine = await handler(c, a);
    if (mine !== undefined) return mine;
    if (c === 'get_network_snapshot') return view;
    if (c === 'get_network_tuning') return TUNING;
    return undefined;
  };
}

function mount(invoke: Handler, storage = new MemoryStorage(), confirm = () => true) {
  const screen = createNetworkScreen({
    invoke: withLive(invoke) as never,
    storage: storage as never,
    session: new MemoryStorage() as never,
    confirm,
  });
  const root = document.createElement('div');
  screen.mount(root);
  return { screen, root, storage };
}

describe('network screen', () => {
  it('sends the targets as label/address pairs and shows each result with a bar', async () => {
    const invoke = vi.fn(async (c: string, a?: Record<string, unknown>) =>
      c !== 'run_ping_test'
        ? undefined
        : (a!.targets as [string, string][]).map(([l, ad]) => (ad === '8.8.8.8' ? result(l, ad, { received: 0, loss_pct: 100, min_ms: 0, avg_ms: 0, max_ms: 0 }) : result(l, ad))),
    );
    const { root } = mount(invoke);
    (root.querySelector('button.run-ping') as HTMLButtonElement).click();
    expect(root.textContent).toContain('Ping-Test läuft: 3 Ziele');
    await settle();
    expect(invoke).toHaveBeenCalledWith('run_ping_test', { targets: DEFAULT_TARGETS });
    expect(root.querySelectorAll('tr[data-ping]').length).toBe(3);
    expect(root.querySelector('tr[data-ping="8.8.8.8"]')!.className).toBe('bad');
    expect(root.querySelectorAll('.ping-range').length).toBe(2);
    expect(root.querySelector('.ping-none')!.textContent).toBe('keine Antwort');
    expect(root.textContent).toContain('3 Ziele getestet.');
  });

  it('shows a failed test as a failure and caps the targets it offers', async () => {
    const invoke = vi.fn(async (c: string) => {
      if (c !== 'run_ping_test') return undefined;
      throw new InvokeError('Höchstens 16 Ziele pro Ping-Test (angefragt: 17).', 500);
    });
    const storage = new MemoryStorage();
    storage.setItem('zz.network.pingTargets', JSON.stringify(Array.from({ length: MAX_PING_TARGETS }, (_, i) => [`S${i}`, `10.0.0.${i}`])));
    const { root } = mount(invoke, storage);
    const add = [...root.querySelectorAll('button')].find((b) => b.textContent === 'Ziel hinzufügen')!;
    expect(add.disabled).toBe(true);
    (root.querySelector('button.run-ping') as HTMLButtonElement).click();
    await settle();
    expect(root.querySelector('[role="alert"]')!.textContent).toContain('Der Ping-Test ist fehlgeschlagen: Höchstens 16 Ziele');
  });

  it('blocks from the program list, lists a block once it succeeded and keeps the unblock failure visible', async () => {
    let failUnblock = true;
    const view = snapshot([proc(10, 'svchost.exe'), proc(11, 'x.exe')]);
    const invoke = vi.fn(async (c: string, a?: Record<string, unknown>) => {
      if (c === 'get_network_snapshot') return view;
      if (c !== 'network_set_blocked') return undefined;
      if (a!.blocked === false && failUnblock) throw new InvokeError('Die Sperre von x.exe konnte nicht aufgehoben werden.', 500);
      if (a!.path === 'C:\\Games\\svchost.exe') throw new InvokeError('Windows-Programme können hier nicht gesperrt werden.', 500);
      return null;
    });
    const { root } = mount(invoke);
    await settle();
    const blockButton = (pid: number) => root.querySelector(`tr[data-pid="${pid}"] button.block-process`) as HTMLButtonElement;
    blockButton(10).click();
    await settle();
    expect(root.querySelector('[role="alert"]')!.textContent).toContain('Windows-Programme');
    expect(root.querySelectorAll('li[data-blocked]').length).toBe(0);

    blockButton(11).click();
    await settle();
    expect(invoke).toHaveBeenCalledWith('network_set_blocked', { path: 'C:\\Games\\x.exe', blocked: true });
    expect([...root.querySelectorAll('li[data-blocked]')].map((li) => li.getAttribute('data-blocked'))).toEqual(['C:\\Games\\x.exe']);

    const unblock = () => (root.querySelector('li[data-blocked] button') as HTMLButtonElement).click();
    unblock();
    await settle();
    expect(root.querySelector('[role="alert"]')!.textContent).toContain('konnte nicht aufgehoben werden');
    expect(root.querySelectorAll('li[data-blocked]').length).toBe(1);
    failUnblock = false;
    unblock();
    await settle();
    expect(root.querySelectorAll('li[data-blocked]').length).toBe(0);
  });

  it('shows the programs with rates and host names as plain text, and ends only after asking', async () => {
    const markup = '<img src=x onerror="alert(1)">';
    const view = snapshot([
      proc(700, 'cs2.exe', {
        is_game: true,
        upload_bps: 14000,
        download_bps: 52000,
        remotes: [{ address: '155.133.248.34', host: markup, port: 27015, protocol: 'UDP', direction: 'out', rate_bps: 66000 }],
      }),
      proc(4, 'System', { protected: true, path: null }),
    ]);
    const asked: string[] = [];
    let answer = false;
    const invoke = vi.fn(async (c: string) => (c === 'get_network_snapshot' ? view : c === 'network_end_process' ? null : undefined));
    const screen = createNetworkScreen({
      invoke: withLive(invoke) as never,
      storage: new MemoryStorage() as never,
      session: new MemoryStorage() as never,
      confirm: (q) => (asked.push(q), answer),
    });
    const root = document.createElement('div');
    screen.mount(root);
    await settle();
    const row = root.querySelector('tr[data-pid="700"]')!;
    expect(row.textContent).toContain('50,8 KiB/s');
    expect(row.querySelector('img')).toBeNull();
    expect(row.querySelector('ul.remotes')!.textContent).toContain(`${markup} (155.133.248.34:27015)`);
    expect(root.querySelector('tr[data-pid="4"] button')).toBeNull();
    expect(root.querySelector('.net-summary')!.textContent).toContain('Router: 192.168.178.1');
    expect(root.querySelectorAll('.ping-history path').length).toBe(2);
    expect(root.querySelectorAll('.ping-history rect.lost').length).toBe(1);

    const end = row.querySelector('button.end-process') as HTMLButtonElement;
    end.click();
    await settle();
    expect(asked[0]).toContain('cs2.exe (PID 700) wirklich beenden?');
    expect(invoke).not.toHaveBeenCalledWith('network_end_process', expect.anything());
    answer = true;
    end.click();
    await settle();
    expect(invoke).toHaveBeenCalledWith('network_end_process', { pid: 700 });
    expect(root.textContent).toContain('cs2.exe wurde beendet.');
    screen.unmount?.();
  });

  it('says why rates are missing and switches the tuning through the program', async () => {
    const invoke = vi.fn(async (c: string, a?: Record<string, unknown>) => {
      if (c === 'get_network_snapshot') return snapshot([proc(1, 'a.exe')], { rates_available: false, is_admin: false });
      if (c === 'set_network_tuning') {
        if (a!.item === 'nagle') throw new InvokeError('Wert TCPNoDelay konnte nicht geschrieben werden.', 500);
        return { ...TUNING, update_sharing_off: true };
      }
      return undefined;
    });
    const { root } = mount(invoke);
    await settle();
    expect(root.textContent).toContain('Datenraten brauchen Administratorrechte');
    const box = (item: string) => root.querySelector(`input[data-item="${item}"]`) as HTMLInputElement;
    expect(box('throttling').checked).toBe(true);
    box('update_sharing').checked = true;
    box('update_sharing').dispatchEvent(new Event('change'));
    await settle();
    expect(invoke).toHaveBeenCalledWith('set_network_tuning', { item: 'update_sharing', on: true });
    expect(box('update_sharing').checked).toBe(true);
    box('nagle').checked = true;
    box('nagle').dispatchEvent(new Event('change'));
    await settle();
    expect(root.querySelector('.net-tuning [role="alert"]')!.textContent).toContain('TCPNoDelay');
    expect(box('nagle').checked).toBe(false);
    (root.querySelector('button[data-item="nic-off"]') as HTMLButtonElement).click();
    await settle();
    expect(invoke).toHaveBeenCalledWith('set_network_tuning', { item: 'nic', on: false });
  });

  it('draws the ping history with gaps for lost echoes', () => {
    expect(historyScale([14, null, 33], [1])).toBe(40);
    expect(historyScale([], [])).toBe(20);
    const path = historyPath([10, 10, null, 20], 20, 4);
    expect(path).toBe('M0.0,60.0L200.0,60.0M600.0,0.0');
    expect(formatRate(null)).toBe('–');
    expect(formatRate(1536)).toBe('1,5 KiB/s');
  });

  it('scales the chart to the slowest reply', () => {
    expect(chartScale([])).toBe(10);
    expect(chartScale([result('a', '1', { max_ms: 41 }), result('b', '2', { received: 0, max_ms: 900 })])).toBe(50);
  });
});
