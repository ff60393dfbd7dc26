import { describe, expect, it, vi } from 'vitest';
import { InvokeError } from './ipc';
import { chartScale, createNetworkScreen, DEFAULT_TARGETS, MAX_PING_TARGETS } from './network';
import type { PingResult } from './types';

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

function mount(invoke: (c: string, a?: Record<string, unknown>) => Promise<unknown>, storage = new MemoryStorage()) {
  const screen = createNetworkScreen({ invoke: invoke as never, storage: storage as never, session: new MemoryStorage() as never });
  const root = document.createElement('div');
  screen.mount(root);
  return { screen, root, storage };
}

describe('network screen', () => {
  it('sends the targets as label/address pairs and shows each result with a bar', async () => {
    const invoke = vi.fn(async (_c: string, a?: Record<string, unknown>) =>
      (a!.targets as [string, string][]).map(([l, ad]) => (ad === '8.8.8.8' ? result(l, ad, { received: 0, loss_pct: 100, min_ms: 0, avg_ms: 0, max_ms: 0 }) : result(l, ad))),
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
    const invoke = vi.fn(async () => {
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

  it('lists a block only once it succeeded and keeps the unblock failure visible', async () => {
    let failUnblock = true;
    const invoke = vi.fn(async (_c: string, a?: Record<string, unknown>) => {
      if (a!.blocked === false && failUnblock) throw new InvokeError('Die Sperre von x.exe konnte nicht aufgehoben werden.', 500);
      if (a!.path === 'C:\\Windows\\svchost.exe') throw new InvokeError('Windows-Programme können hier nicht gesperrt werden.', 500);
      return null;
    });
    const { root } = mount(invoke);
    const input = root.querySelector('input.block-path') as HTMLInputElement;
    const blockButton = () => [...root.querySelectorAll('button')].find((b) => b.textContent === 'Sperren')!;
    input.value = 'C:\\Windows\\svchost.exe';
    blockButton().click();
    await settle();
    expect(root.querySelector('[role="alert"]')!.textContent).toContain('Windows-Programme');
    expect(root.querySelectorAll('li[data-blocked]').length).toBe(0);

    (root.querySelector('input.block-path') as HTMLInputElement).value = 'C:\\Games\\x.exe';
    blockButton().click();
    await settle();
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

  it('scales the chart to the slowest reply', () => {
    expect(chartScale([])).toBe(10);
    expect(chartScale([result('a', '1', { max_ms: 41 }), result('b', '2', { received: 0, max_ms: 900 })])).toBe(50);
  });
});
