// The program's bridge as a stranger on this machine meets it: raw requests with
// doubled headers, bodies that never come, forged log lines and too many connections.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import net from 'node:net';
import { startProgram } from './program.mjs';

let app;
before(async () => {
  app = await startProgram();
});
after(async () => {
  await app?.stop();
});

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// Sends the parts in turn (a number waits that many ms) and collects what comes back
// until the server closes the connection or ms have passed.
function exchange(parts, { ms = 3000 } = {}) {
  return new Promise((resolve) => {
    const socket = net.connect(app.port, '127.0.0.1');
    const started = Date.now();
    let data = '';
    let settled = false;
    const finish = (closed) => {
      if (settled) return;
      settled = true;
      clearTimeout(timer);
      socket.destroy();
      const m = /^HTTP\/1\.1 (\d{3})/.exec(data);
      const body = data.slice(data.indexOf('\r\n\r\n') + 4);
      resolve({ status: m ? Number(m[1]) : null, body, data, closed, elapsed: Date.now() - started });
    };
    const timer = setTimeout(() => finish(false), ms);
    socket.on('data', (d) => (data += d));
    socket.on('end', () => finish(true));
    socket.on('error', () => finish(true));
    socket.on('connect', async () => {
      for (const part of parts) {
        if (typeof part === 'number') await sleep(part);
        else if (!socket.destroyed) socket.write(part);
      }
    });
  });
}

function head(lines) {
  return `${lines.join('\r\n')}\r\n\r\n`;
}

const own = () => `127.0.0.1:${app.port}`;
const json = (text) => JSON.parse(text);
const count = (pattern) => app.stderr().match(pattern)?.length ?? 0;

test('a request with two Host or two Origin headers is refused, whichever comes first', async () => {
  const evil = 'http://evil.example';
  const cases = [
    ['own Host first', [`Host: ${own()}`, 'Host: evil.example']],
    ['foreign Host first', ['Host: evil.example', `Host: ${own()}`]],
    ['own Host twice', [`Host: ${own()}`, `Host: ${own()}`]],
    ['own Origin first', [`Host: ${own()}`, `Origin: ${app.origin}`, `Origin: ${evil}`]],
    ['foreign Origin first', [`Host: ${own()}`, `Origin: ${evil}`, `Origin: ${app.origin}`]],
  ];
  for (const [what, lines] of cases) {
    for (const target of ['/ipc/twin_probe', '/events', '/']) {
      const method = target.startsWith('/ipc/') ? 'POST' : 'GET';
      const r = await exchange([
        head([
          `${method} ${target} HTTP/1.1`,
          ...lines,
          `X-ZZ-Token: ${app.secret}`,
          'Content-Type: application/json',
          'Content-Length: 2',
          'Connection: close',
        ]) + '{}',
      ]);
      assert.equal(r.status, 400, `${what} ${target}: ${r.data}`);
      assert.deepEqual(json(r.body), { error: 'Ungültige Anfrage.' }, what);
    }
  }
  const ok = await exchange([
    head([
      'POST /ipc/twin_probe HTTP/1.1',
      `Host: ${own()}`,
      `Origin: ${app.origin}`,
      `X-ZZ-Token: ${app.secret}`,
      'Content-Length: 0',
      'Connection: close',
    ]),
  ]);
  assert.equal(ok.status, 500, ok.data);
  assert.deepEqual(json(ok.body), { error: 'Command twin_probe not found' });
  // The doubled requests came first on the same log; once this line is there, theirs would be too.
  await app.waitForStderr(/^ipc twin_probe$/m);
  assert.equal(count(/^ipc twin_probe$/gm), 1, 'only the single-headed request ran');
});

test('the checks run on the headers: a refused request is answered without waiting for its body', async () => {
  const big = 'Content-Length: 1048576';
  const cases = [
    ['no secret', 403, ['POST /ipc/body_probe HTTP/1.1', `Host: ${own()}`, big]],
    ['wrong secret', 403, ['POST /ipc/body_probe HTTP/1.1', `Host: ${own()}`, `X-ZZ-Token: ${'0'.repeat(64)}`, big]],
    ['foreign host', 403, ['POST /ipc/body_probe HTTP/1.1', 'Host: evil.example', `X-ZZ-Token: ${app.secret}`, big]],
    [
      'foreign origin',
      403,
      ['POST /ipc/body_probe HTTP/1.1', `Host: ${own()}`, 'Origin: http://evil.example', `X-ZZ-Token: ${app.secret}`, big],
    ],
    ['chunked, no secret', 403, ['POST /ipc/body_probe HTTP/1.1', `Host: ${own()}`, 'Transfer-Encoding: chunked']],
    ['events, no secret', 403, ['GET /events HTTP/1.1', `Host: ${own()}`, big]],
    // Files take no body: the answer comes at once and the connection ends with it.
    ['file with a body', 200, ['GET / HTTP/1.1', `Host: ${own()}`, big]],
    [
      'too large for a command',
      413,
      ['POST /ipc/body_probe HTTP/1.1', `Host: ${own()}`, `X-ZZ-Token: ${app.secret}`, 'Content-Length: 1048577'],
    ],
  ];
  for (const [what, status, lines] of cases) {
    // Only the header is sent: a server that waits for the body answers nothing.
    const r = await exchange([head(lines)], { ms: 3000 });
    assert.equal(r.status, status, `${what}: ${r.data || '(no answer)'}`);
    assert.ok(r.closed, `${what}: the connection ends with the answer`);
  }
  assert.equal(count(/^ipc body_probe$/gm), 0);

  // The page's own request may send its body slowly and is still heard out.
  const body = JSON.stringify({ text: 'x'.repeat(2000) });
  const slow = await exchange(
    [
      head([
        'POST /ipc/body_probe HTTP/1.1',
        `Host: ${own()}`,
        `X-ZZ-Token: ${app.secret}`,
        'Content-Type: application/json',
        `Content-Length: ${body.length}`,
        'Connection: close',
      ]),
      300,
      body.slice(0, 1000),
      300,
      body.slice(1000),
    ],
    { ms: 5000 },
  );
  assert.equal(slow.status, 500, slow.data);
  assert.deepEqual(json(slow.body), { error: 'Command body_probe not found' });
  await app.waitForStderr(/^ipc body_probe$/m);
});

test('command names in the trace log cannot break or forge a line', async () => {
  const cases = [
    ['/ipc/x%0Aipc%20frontend_ready', 'ipc x\\x0aipc frontend_ready'],
    ['/ipc/y%0D%1B%5B2Kipc%20frontend_ready', 'ipc y\\x0d\\x1b[2Kipc frontend_ready'],
    ['/ipc/z%C2%85ipc%20frontend_ready', 'ipc z\\u0085ipc frontend_ready'],
    ['/ipc/w%5Cx0a%7F', 'ipc w\\\\x0a\\x7f'],
  ];
  for (const [target] of cases) {
    const r = await exchange([
      head([`POST ${target} HTTP/1.1`, `Host: ${own()}`, `X-ZZ-Token: ${app.secret}`, 'Content-Length: 0', 'Connection: close']),
    ]);
    assert.equal(r.status, 500, `${target}: ${r.data}`);
  }
  for (const [target, line] of cases) {
    const escaped = line.replace(/[\\[\]]/g, (c) => `\\${c}`);
    await app.waitForStderr(new RegExp(`^${escaped}$`, 'm'), 5000).catch(() => assert.fail(`${target}: ${app.stderr()}`));
  }
  assert.equal(count(/^ipc frontend_ready$/gm), 0, 'no forged line');
  assert.ok(!/[\r\x1b\x7f\u0085]/.test(app.stderr()), 'no control character reaches the log');
});

test('open connections are capped, and the page still gets its own', { timeout: 30000 }, async () => {
  const held = [];
  const hold = async (n) => {
    for (let i = 0; i < n; ++i) {
      const s = net.connect(app.port, '127.0.0.1');
      s.on('error', () => {});
      await new Promise((r) => s.once('connect', r));
      held.push(s);
    }
  };
  const fileRequest = () =>
    exchange([head(['GET / HTTP/1.1', `Host: ${own()}`, 'Connection: close'])], { ms: 3000 });
  try {
    // What the page opens (an event stream and six requests at once) fits beside 57 idle ones.
    await hold(57);
    const events = net.connect(app.port, '127.0.0.1');
    held.push(events);
    let stream = '';
    events.on('data', (d) => (stream += d));
    events.write(head(['GET /events HTTP/1.1', `Host: ${own()}`, `X-ZZ-Token: ${app.secret}`]));
    for (let i = 0; i < 50 && !stream.includes(': bereit'); ++i) await sleep(20);
    assert.match(stream, /^HTTP\/1\.1 200/);
    const page = await Promise.all(Array.from({ length: 6 }, fileRequest));
    assert.deepEqual(
      page.map((r) => r.status),
      [200, 200, 200, 200, 200, 200],
    );
    // Full: 64 open. The next connection is still served: the one that has waited
    // longest for a request (the first held) is closed to make room.
    await sleep(200); // the six have ended on the server too
    let firstClosed = false;
    held[0].once('close', () => (firstClosed = true));
    await hold(6);
    const over = await fileRequest();
    assert.equal(over.status, 200, `not served at the limit: ${over.data.slice(0, 80)}`);
    for (let i = 0; i < 50 && !firstClosed; ++i) await sleep(20);
    assert.ok(firstClosed, 'the longest idle connection made room');
    // The page's event stream is no idle connection: it still runs.
    assert.ok(!events.destroyed);
  } finally {
    held.forEach((s) => s.destroy());
  }
});
