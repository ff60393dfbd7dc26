import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { setCurrentLanguage } from './i18n';
import { InvokeError, invoke, isCommandNotFound, resetTokenForTests } from './ipc';

function reply(status: number, body: string): Response {
  return new Response(body, { status, headers: { 'Content-Type': 'application/json' } });
}

describe('invoke', () => {
  beforeEach(() => {
    sessionStorage.clear();
    resetTokenForTests();
    history.replaceState(null, '', '/#token=abc123');
  });
  afterEach(() => vi.unstubAllGlobals());

  it('sends the secret and the arguments and returns the reply', async () => {
    const fetchMock = vi.fn(async () => reply(200, '{"ok":true}'));
    vi.stubGlobal('fetch', fetchMock);
    await expect(invoke('plugin:updater|check', { gameId: 'cs2' })).resolves.toEqual({ ok: true });
    const [url, init] = fetchMock.mock.calls[0] as unknown as [string, RequestInit];
    expect(url).toBe('/ipc/plugin%3Aupdater%7Ccheck');
    expect((init.headers as Record<string, string>)['X-ZZ-Token']).toBe('abc123');
    expect(init.body).toBe('{"gameId":"cs2"}');
    // The secret left the address but stays for this tab.
    expect(location.hash).toBe('');
    resetTokenForTests();
    await invoke('x');
    const [, again] = fetchMock.mock.calls[1] as unknown as [string, RequestInit];
    expect((again.headers as Record<string, string>)['X-ZZ-Token']).toBe('abc123');
  });

  it('rejects with the command error text', async () => {
    vi.stubGlobal('fetch', async () => reply(500, '{"error":"Command get_app_settings not found"}'));
    const err = (await invoke("get_app_settings").catch((e: unknown) => e)) as InvokeError;
    expect(err).toBeInstanceOf(InvokeError);
    expect(err.message).toBe('Command get_app_settings not found');
    expect(isCommandNotFound(err)).toBe(true);
    expect(isCommandNotFound(err, 'get_app_settings')).toBe(true);
    expect(isCommandNotFound(err, 'other')).toBe(false);
    expect(isCommandNotFound(new InvokeError('Zugriff verweigert.', 403))).toBe(false);
  });

  it('rejects with the English twin of the error in English only', async () => {
    const body = '{"error":"Es ist kein Update-Server eingerichtet.","error_en":"No update server is set up."}';
    vi.stubGlobal('fetch', async () => reply(500, body));
    await expect(invoke('plugin:updater|check')).rejects.toThrow('Es ist kein Update-Server eingerichtet.');
    setCurrentLanguage('en');
    try {
      const err = (await invoke('plugin:updater|check').catch((e: unknown) => e)) as InvokeError;
      expect(err.message).toBe('No update server is set up.');
      expect(err.twin).toEqual({ de: 'Es ist kein Update-Server eingerichtet.', en: 'No update server is set up.' });
      // A reply without a twin keeps its one text.
      vi.stubGlobal('fetch', async () => reply(500, '{"error":"Zugriff verweigert."}'));
      await expect(invoke('x')).rejects.toThrow('Zugriff verweigert.');
    } finally {
      setCurrentLanguage('de');
    }
  });

  it('reports unreadable replies and lost connections', async () => {
    vi.stubGlobal('fetch', async () => new Response('<html>', { status: 502 }));
    await expect(invoke('x')).rejects.toThrow('Unlesbare Antwort auf x (HTTP 502)');
    vi.stubGlobal('fetch', async () => {
      throw new TypeError('Failed to fetch');
    });
    await expect(invoke('x')).rejects.toThrow(/Keine Verbindung/);
  });
});
