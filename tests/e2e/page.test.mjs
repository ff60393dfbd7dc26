// The Linux program on a fresh simulated machine, its page in Debian's Chromium.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { accessSync, constants, mkdtempSync, readdirSync, readFileSync, rmSync, statSync } from 'node:fs';
import http from 'node:http';
import { createRequire } from 'node:module';
import { tmpdir } from 'node:os';
import { delimiter, dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

const repo = join(dirname(fileURLToPath(import.meta.url)), '..', '..');
const { chromium } = createRequire(join(repo, 'ui', 'package.json'))('playwright-core');
const program = process.env.ZZ_PROGRAM ?? join(repo, 'build', 'linux', 'zizirur-izudur');

function findChromium() {
  if (process.env.ZZ_CHROMIUM) return process.env.ZZ_CHROMIUM;
  for (const dir of (process.env.PATH ?? '').split(delimiter)) {
    for (const name of ['chromium', 'chromium-browser']) {
      const candidate = join(dir, name);
      try {
        accessSync(candidate, constants.X_OK);
        return candidate;
      } catch {
        // not here
      }
    }
  }
  throw new Error('chromium is not on PATH (./x setup installs it)');
}

const temps = [];
function tempDir(prefix) {
  const dir = mkdtempSync(join(tmpdir(), prefix));
  temps.push(dir);
  return dir;
}

// Starts the program without a window and waits for the address it prints.
async function startProgram() {
  const simRoot = tempDir('zz-e2e-sim-');
  const child = spawn(program, ['--no-window'], {
    env: { ...process.env, ZZ_SIM_ROOT: simRoot, ZZ_TRACE_IPC: '1' },
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  let out = '';
  let err = '';
  const waiters = new Set();
  const wake = () => waiters.forEach((w) => w());
  child.stdout.on('data', (d) => ((out += d), wake()));
  child.stderr.on('data', (d) => ((err += d), wake()));
  child.on('exit', wake);
  const waitFor = (read, pattern, ms, what) =>
    new Promise((resolve, reject) => {
      const check = () => {
        const m = pattern.exec(read());
        if (m) return done(() => resolve(m));
        if (child.exitCode !== null) done(() => reject(new Error(`program ended (${child.exitCode}): ${out}${err}`)));
      };
      const timer = setTimeout(() => done(() => reject(new Error(`no ${what} within ${ms} ms: ${out}${err}`))), ms);
      const done = (f) => (clearTimeout(timer), waiters.delete(check), f());
      waiters.add(check);
      check();
    });
  const m = await waitFor(() => out, /(http:\/\/127\.0\.0\.1:(\d+))\/#token=([0-9a-f]{32,})/, 15000, 'address');
  return {
    url: m[0],
    origin: m[1],
    port: Number(m[2]),
    secret: m[3],
    simRoot,
    stderr: () => err,
    waitForStderr: (pattern, ms = 10000) => waitFor(() => err, pattern, ms, `${pattern} on stderr`),
    stop: () => new Promise((r) => (child.exitCode !== null ? r() : (child.once('exit', r), child.kill('SIGTERM')))),
  };
}

// A request with exactly the headers given (fetch would not let a test set Host).
function request(port, { method = 'POST', path = '/ipc/frontend_ready', headers = {}, body = '{}' } = {}) {
  return new Promise((resolve, reject) => {
    const req = http.request({ host: '127.0.0.1', port, method, path, headers, setHost: false }, (res) => {
      let text = '';
      res.on('data', (d) => (text += d));
      res.on('end', () => resolve({ status: res.statusCode, headers: res.headers, body: text }));
    });
    req.on('error', reject);
    req.end(body);
  });
}

async function openPage(url) {
  const args = [
    '--headless',
    '--disable-gpu',
    '--disable-quic',
    '--no-first-run',
    '--disable-background-networking',
    '--disable-component-update',
    '--disable-sync',
  ];
  const context = await chromium.launchPersistentContext(tempDir('zz-e2e-profile-'), {
    executablePath: findChromium(),
    headless: true,
    args,
    // Chromium's sandbox cannot run as root; everyone else keeps it.
    chromiumSandbox: process.getuid?.() !== 0,
  });
  const page = context.pages()[0] ?? (await context.newPage());
  const problems = [];
  page.on('console', (msg) => msg.type() === 'error' && problems.push(msg.text()));
  page.on('pageerror', (e) => problems.push(e.message));
  await page.goto(url);
  return { context, page, problems };
}

let app;
before(async () => {
  app = await startProgram();
});
after(async () => {
  await app?.stop();
  for (const dir of temps) rmSync(dir, { recursive: true, force: true });
});

test('the page renders in Chromium and reports ready to the program', { timeout: 60000 }, async () => {
  const { context, page, problems } = await openPage(app.url);
  try {
    await page.locator('.titlebar-title').waitFor();
    assert.equal(await page.locator('.titlebar-title').textContent(), 'Kestova Studio (KST) v14.6');
    assert.equal(await page.title(), 'Kestova Studio (KST) v14.6');
    assert.equal(await page.locator('html').getAttribute('lang'), 'de');
    assert.deepEqual(await page.locator('nav button').allTextContents(), [
      'Live-Telemetrie',
      'Hardware',
      'Textur-Optimierer',
      'Einstellungen',
    ]);
    await page.locator('section[data-screen="telemetry"] h1').waitFor();
    await app.waitForStderr(/^ipc frontend_ready$/m);
    // The secret leaves the address bar once the page has it.
    assert.ok(!page.url().includes('token='), page.url());
    assert.deepEqual(
      problems.filter((p) => /Content Security Policy|Refused/i.test(p)),
      [],
      'the policy lets the page run',
    );
    assert.equal(app.stderr().match(/^ipc frontend_ready$/gm).length, 1, 'frontend_ready is sent once');
  } finally {
    await context.close();
  }
});

test('requests without the secret, from a foreign host or origin run nothing', { timeout: 30000 }, async () => {
  const own = `127.0.0.1:${app.port}`;
  const secret = { 'X-ZZ-Token': app.secret, Host: own, 'Content-Type': 'application/json' };
  const cases = [
    ['no secret', { Host: own, 'Content-Type': 'application/json' }],
    ['wrong secret', { ...secret, 'X-ZZ-Token': 'f'.repeat(app.secret.length) }],
    ['foreign host', { ...secret, Host: `evil.example:${app.port}` }],
    ['rebound name', { ...secret, Host: `localhost:${app.port}` }],
    ['foreign origin', { ...secret, Origin: 'http://evil.example' }],
  ];
  for (const [what, headers] of cases) {
    const r = await request(app.port, { path: '/ipc/stranger_probe', headers });
    assert.equal(r.status, 403, what);
    assert.deepEqual(JSON.parse(r.body), { error: 'Zugriff verweigert.' }, what);
    const events = await request(app.port, { method: 'GET', path: '/events', headers, body: '' });
    assert.equal(events.status, 403, `${what} (events)`);
  }
  const ok = await request(app.port, { path: '/ipc/stranger_probe', headers: secret });
  assert.equal(ok.status, 500);
  assert.deepEqual(JSON.parse(ok.body), { error: 'Command stranger_probe not found' });
  // The reply can arrive before the program's log line does; the refused requests came first on the
  // same stream, so once the accepted one's line is there, any of theirs would be too.
  await app.waitForStderr(/^ipc stranger_probe$/m);
  assert.equal(app.stderr().match(/^ipc stranger_probe$/gm).length, 1, 'only the page-like request ran');
});

function findFile(dir, name) {
  for (const entry of readdirSync(dir)) {
    const full = join(dir, entry);
    if (statSync(full).isDirectory()) {
      const found = findFile(full, name);
      if (found) return found;
    } else if (entry === name) return full;
  }
  return null;
}

test(
  'settings saved on the settings screen reach settings.json and come back',
  { timeout: 60000 },
  async () => {
    const { context, page } = await openPage(app.url);
    const openSettings = () => page.locator('nav button', { hasText: 'Einstellungen' }).click();
    try {
      await openSettings();
      const expert = page.getByLabel('Expertenmodus');
      await expert.waitFor();
      const before = await expert.isChecked();
      await expert.setChecked(!before);
      await page.getByRole('button', { name: 'Speichern' }).click();
      await page.getByText('Einstellungen gespeichert.').waitFor();
      const file = findFile(app.simRoot, 'settings.json');
      assert.ok(file, 'settings.json written under the simulated machine');
      assert.equal(JSON.parse(readFileSync(file, 'utf8')).expert_mode, !before);
      await page.reload();
      await openSettings();
      await page.getByLabel('Expertenmodus').waitFor();
      assert.equal(await page.getByLabel('Expertenmodus').isChecked(), !before);
    } finally {
      await context.close();
    }
  },
);

test(
  'the telemetry screen shows the simulated game and GPU and polls only while it is open',
  { timeout: 60000 },
  async () => {
    const { context, page, problems } = await openPage(app.url);
    const polls = () => app.stderr().match(/^ipc get_live_telemetry$/gm)?.length ?? 0;
    try {
      const screen = page.locator('section[data-screen="telemetry"]');
      await screen.locator('tr[data-pid]', { hasText: 'cs2.exe' }).waitFor();
      assert.equal(await screen.locator('.card .headline').first().textContent(), 'NVIDIA GeForce RTX 4070');
      assert.match(await screen.locator('.card', { hasText: 'Spiel im Vordergrund' }).textContent(), /cs2\.exe/);
      assert.match(await screen.locator('tr[data-pid="7300"]').textContent(), /Geschützt \(Counter-Strike 2\)/);
      // The chart library draws into a canvas of its own.
      await screen.locator('.chart canvas').waitFor();
      await screen.getByText('Nicht aktiv').waitFor();
      const before = polls();
      await page.waitForTimeout(2500);
      const during = polls() - before;
      assert.ok(during >= 1 && during <= 4, `polled ${during} times in 2.5 s`);
      await page.locator('nav button', { hasText: 'Hardware' }).click();
      await page.getByText('AMD Ryzen 7 7800X3D 8-Core Processor').waitFor();
      await page.getByText('NVIDIA NVML bereit', { exact: false }).waitFor();
      // A poll already under way when the screen changed may still log its line.
      await page.waitForTimeout(500);
      const left = polls();
      await page.waitForTimeout(2000);
      assert.equal(polls(), left, 'no telemetry is read while another screen is open');
      assert.deepEqual(
        problems.filter((p) => !/status of 500/.test(p)),
        [],
        'the screens run without script errors',
      );
    } finally {
      await context.close();
    }
  },
);

test('the demo texture folder is analysed, optimised and restored from the texture screen', { timeout: 120000 }, async () => {
  const { context, page } = await openPage(app.url);
  page.on('dialog', (d) => d.accept());
  try {
    await page.getByRole('button', { name: 'Textur-Optimierer' }).click();
    await page.getByRole('button', { name: 'Demo-Ordner erstellen' }).click();
    await page.locator('.tx-chart').waitFor({ timeout: 60000 });
    assert.match(await page.locator('.tx-chart').textContent(), /Rettung für 8-GB-Grafikkarten/);
    await page.getByRole('button', { name: 'Optimierung starten' }).click();
    await page.locator('text=4 Texturen neu kodiert, 0 übersprungen').waitFor({ timeout: 90000 });
    await page.getByRole('button', { name: 'Wiederherstellen' }).first().click();
    await page.locator('text=4 Dateien wiederhergestellt, 4 per SHA-256 geprüft.').waitFor({ timeout: 60000 });
  } finally {
    await context.close();
  }
});
