// The page's only way to the program: named commands over the local bridge.
// Every request carries the run's secret, which the program put into the page's
// address (its fragment, so it never travels in a request line).
import { currentLanguage, t } from './i18n';

const TOKEN_KEY = 'zz-token';
const SECRET_HEADER = 'X-ZZ-Token';

let cachedToken: string | null = null;

/** Reads the secret once: from the address fragment, else from this tab's storage. */
export function token(): string {
  if (cachedToken !== null) return cachedToken;
  const fromHash = new URLSearchParams(location.hash.replace(/^#/, '')).get('token');
  if (fromHash) {
    sessionStorage.setItem(TOKEN_KEY, fromHash);
    // Keeps the secret out of the address bar and of copied links.
    history.replaceState(null, '', location.pathname + location.search);
    cachedToken = fromHash;
  } else {
    cachedToken = sessionStorage.getItem(TOKEN_KEY) ?? '';
  }
  return cachedToken;
}

export function resetTokenForTests(): void {
  cachedToken = null;
}

export function authHeaders(): Record<string, string> {
  return { [SECRET_HEADER]: token() };
}

export class InvokeError extends Error {
  constructor(
    message: string,
    readonly status: number,
    /** The reply's German text with its English twin, when the reply carried one. */
    readonly twin: { de: string; en: string } | null = null,
  ) {
    super(message);
    this.name = 'InvokeError';
  }
}

/** A failure's text with its English twin: the German one of a reply that carried both, else its one text. */
export function errorTwin(error: unknown): { message: string; message_en?: string } {
  if (error instanceof InvokeError && error.twin) return { message: error.twin.de, message_en: error.twin.en };
  return { message: (error as Error).message };
}

/** Whether a failure says that the program has no such command (yet). */
export function isCommandNotFound(error: unknown, command?: string): boolean {
  if (!(error instanceof InvokeError)) return false;
  return command ? error.message === `Command ${command} not found` : /^Command \S+ not found$/.test(error.message);
}

export interface InvokeOptions {
  timeoutMs?: number;
}

/**
 * Calls a command with its camelCase arguments; resolves with its reply or rejects
 * with its one error text, in English when the user chose English and the reply
 * carries the text's twin ("error_en").
 */
export async function invoke<T>(command: string, args: Record<string, unknown> = {}, options: InvokeOptions = {}): Promise<T> {
  const controller = options.timeoutMs ? new AbortController() : undefined;
  const timer = controller ? setTimeout(() => controller.abort(), options.timeoutMs) : undefined;
  let response: Response;
  try {
    response = await fetch(`/ipc/${encodeURIComponent(command)}`, {
      method: 'POST',
      headers: { 'Content-Type': 'application/json', ...authHeaders() },
      body: JSON.stringify(args),
      signal: controller?.signal,
    });
  } catch (e) {
    if (controller?.signal.aborted) throw new InvokeError(t.timeout(command), 0);
    throw new InvokeError(t.noConnection((e as Error).message), 0);
  } finally {
    if (timer) clearTimeout(timer);
  }
  const text = await response.text();
  let value: unknown = null;
  if (text) {
    try {
      value = JSON.parse(text);
    } catch {
      throw new InvokeError(t.unreadableReply(command, response.status), response.status);
    }
  }
  if (!response.ok) {
    const body = value as { error?: unknown; error_en?: unknown } | null;
    const message = typeof body?.error === 'string' ? body.error : `HTTP ${response.status}`;
    const twin = typeof body?.error === 'string' && typeof body.error_en === 'string' && body.error_en ? { de: body.error, en: body.error_en } : null;
    throw new InvokeError(twin && currentLanguage() === 'en' ? twin.en : message, response.status, twin);
  }
  return value as T;
}
