// Events from the program ("hotkey-action") over one server-sent-event stream.
// The stream is read with fetch so that the secret travels in a header.
import { authHeaders } from './ipc';

export interface ServerEvent {
  event: string;
  data: string;
}

/** Splits complete events off the front of the text read so far. */
export function parseEvents(buffer: string): { events: ServerEvent[]; rest: string } {
  const events: ServerEvent[] = [];
  const normalized = buffer.replace(/\r\n?/g, '\n');
  const blocks = normalized.split('\n\n');
  const rest = blocks.pop() ?? '';
  for (const block of blocks) {
    let event = 'message';
    const data: string[] = [];
    for (const line of block.split('\n')) {
      if (line === '' || line.startsWith(':')) continue;
      const colon = line.indexOf(':');
      const field = colon < 0 ? line : line.slice(0, colon);
      const value = colon < 0 ? '' : line.slice(colon + 1).replace(/^ /, '');
      if (field === 'event') event = value;
      else if (field === 'data') data.push(value);
    }
    if (data.length) events.push({ event, data: data.join('\n') });
  }
  return { events, rest };
}

type Listener = (payload: unknown) => void;
const listeners = new Map<string, Set<Listener>>();
let connected = false;
const RETRY_MS = 2000;

function deliver(e: ServerEvent): void {
  let payload: unknown = e.data;
  try {
    payload = JSON.parse(e.data);
  } catch {
    // A payload that is not JSON is passed on as its text.
  }
  for (const l of listeners.get(e.event) ?? []) l(payload);
}

async function readStream(): Promise<void> {
  const response = await fetch('/events', { headers: authHeaders(), cache: 'no-store' });
  if (!response.ok || !response.body) throw new Error(`HTTP ${response.status}`);
  const reader = response.body.pipeThrough(new TextDecoderStream()).getReader();
  let buffer = '';
  for (;;) {
    const { value, done } = await reader.read();
    if (done) return;
    const parsed = parseEvents(buffer + value);
    buffer = parsed.rest;
    parsed.events.forEach(deliver);
  }
}

function connect(): void {
  if (connected) return;
  connected = true;
  const loop = async () => {
    for (;;) {
      try {
        await readStream();
      } catch {
        // The program may be restarting; try again shortly.
      }
      await new Promise((r) => setTimeout(r, RETRY_MS));
    }
  };
  void loop();
}

/** Listens for one event; returns the function that stops listening. */
export function listen(event: string, listener: Listener): () => void {
  let set = listeners.get(event);
  if (!set) listeners.set(event, (set = new Set()));
  set.add(listener);
  connect();
  return () => set.delete(listener);
}
