import { describe, expect, it } from 'vitest';
import { parseEvents } from './events';

describe('parseEvents', () => {
  it('splits complete events and keeps the partial rest', () => {
    const { events, rest } = parseEvents(
      ': bereit\n\nevent: hotkey-action\ndata: "toggle-turbo"\n\nevent: hotkey-action\r\ndata: "toggle-cl',
    );
    expect(events).toEqual([{ event: 'hotkey-action', data: '"toggle-turbo"' }]);
    expect(rest).toBe('event: hotkey-action\ndata: "toggle-cl');
    const more = parseEvents(rest + 'arity"\r\n\r\n');
    expect(more.events).toEqual([{ event: 'hotkey-action', data: '"toggle-clarity"' }]);
    expect(more.rest).toBe('');
  });

  it('joins data lines and defaults the event name', () => {
    expect(parseEvents('data: a\ndata: b\n\n').events).toEqual([{ event: 'message', data: 'a\nb' }]);
  });
});
