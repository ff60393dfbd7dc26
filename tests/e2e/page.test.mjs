// The Linux program on a fresh simulated machine, its page in Debian's Chromium.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { accessSync, constants, mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync, statSync } from 'node:fs';
import http from 'node:http';
import { createRequire } from 'node:module';
import { tmpdir } from 'node:os';
import { delimiter, dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { changeMachine, readMachine, startProgram } from './program.mjs';

const repo = join(dirname(fileURLToPath(import.meta.url)), '..', '..');
const { chromium } = createRequire(join(repo, 'ui', 'package.json'))('playwright-core');
// Pictures of every screen at two window sizes, kept after the run so that a change of layout can be seen.
const screenshots = process.env.ZZ_SCREENSHOTS ?? join(repo, 'build', 'e2e-screenshots');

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

async function openPage(url, viewport = { width: 1280, height: 800 }) {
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
    viewport,
  });
  const page = context.pages()[0] ?? (await context.newPage());
  const problems = [];
  page.on('console', (msg) => msg.type() === 'error' && problems.push(msg.text()));
  page.on('pageerror', (e) => problems.push(e.message));
  await page.goto(url);
  return { context, page, problems };
}

let app;
// A command as the page sends it.
async function command(name, args = {}) {
  const r = await fetch(`${app.origin}/ipc/${name}`, {
    method: 'POST',
    headers: { 'Content-Type': 'application/json', 'X-ZZ-Token': app.secret },
    body: JSON.stringify(args),
  });
  return r.json();
}

before(async () => {
  app = await startProgram();
  // The simulated machine runs a game: the game watcher would switch the turbo on by
  // itself, and the screens' tests start from a machine without a turbo.
  await command('update_game_watcher_config', { config: { enabled: false, auto_apply_display_clarity: false, grace_period_secs: 6 } });
  if ((await command('get_boost_status')).active) await command('deactivate_turbo_boost');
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
      'Spielebibliothek',
      'Latenz-Audit',
      'PC-Check',
      'Textur-Optimierer',
      'FPS-Benchmark',
      'Netzwerk',
      'Windows-Optimierung',
      'Turbo',
      'Frame-Generierung',
      'Farbstudio',
      'Grafiktreiber',
      'Fadenkreuz',
      'Eingabegeräte',
      'Stimmverzerrer',
      'Sound-Studio',
      'Soundboard',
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
      const restore = page.getByLabel('Beim Beenden alle Optimierungen zurücksetzen');
      await restore.waitFor();
      const before = await restore.isChecked();
      await restore.setChecked(!before);
      await page.getByRole('button', { name: 'Speichern' }).click();
      await page.getByText(`Gespeichert: Beim Beenden alle Optimierungen zurücksetzen: ${before ? 'aus' : 'an'}.`).waitFor();
      const file = findFile(app.simRoot, 'settings.json');
      assert.ok(file, 'settings.json written under the simulated machine');
      assert.equal(JSON.parse(readFileSync(file, 'utf8')).auto_restore_on_exit, !before);
      await page.reload();
      await openSettings();
      await page.getByLabel('Beim Beenden alle Optimierungen zurücksetzen').waitFor();
      assert.equal(await page.getByLabel('Beim Beenden alle Optimierungen zurücksetzen').isChecked(), !before);
      // A setting that nothing reads yet is shown, disabled, with its reason.
      assert.equal(await page.getByLabel('Expertenmodus', { exact: false }).isDisabled(), true);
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
      // The GPU boost levels change the simulated GPU and put its own values back.
      const boost = page.locator('.boost-levels');
      await boost.getByRole('button', { name: /Turbo/ }).click();
      await page.getByText('MAX TURBO AKTIV', { exact: false }).waitFor();
      await boost.getByRole('button', { name: /^Aus/ }).click();
      await page.getByText('GPU auf deine vorherigen Werte zurückgesetzt', { exact: false }).waitFor();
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

test('the saved language and colour scheme take effect at once and after a reload', { timeout: 60000 }, async () => {
  // A program of its own: the other tests expect the German page.
  const own = await startProgram();
  const { context, page } = await openPage(own.url);
  const accent = () => page.locator('button.primary').evaluate((b) => getComputedStyle(b).backgroundColor);
  try {
    await page.locator('nav button', { hasText: 'Einstellungen' }).click();
    await page.getByLabel('Sprache').waitFor();
    const green = await accent();
    await page.getByLabel('Sprache').selectOption('en');
    await page.getByLabel('Farbschema').selectOption('blue');
    await page.getByRole('button', { name: 'Speichern' }).click();
    await page.getByText('Saved: Language: English, Colour scheme: Blue.').waitFor();
    assert.deepEqual(await page.locator('nav button').allTextContents(), ['Live telemetry', 'Hardware', 'Games library', 'Latency audit', 'PC check', 'Texture optimiser', 'FPS benchmark', 'Network', 'Windows optimisation', 'Turbo', 'Frame generation', 'Colour studio', 'Graphics drivers', 'Crosshair', 'Input devices', 'Voice changer', 'Sound studio', 'Soundboard', 'Settings']);
    assert.notEqual(await accent(), green, 'the blue scheme colours the buttons');
    await page.reload();
    await page.locator('section[data-screen="telemetry"] h1', { hasText: 'Live telemetry' }).waitFor();
    assert.equal(await page.locator('html').getAttribute('lang'), 'en');
    assert.equal(await page.locator('html').getAttribute('data-theme'), 'blue');
    assert.deepEqual(await page.locator('nav button').allTextContents(), ['Live telemetry', 'Hardware', 'Games library', 'Latency audit', 'PC check', 'Texture optimiser', 'FPS benchmark', 'Network', 'Windows optimisation', 'Turbo', 'Frame generation', 'Colour studio', 'Graphics drivers', 'Crosshair', 'Input devices', 'Voice changer', 'Sound studio', 'Soundboard', 'Settings']);
    await page.getByText('Processes with video memory').waitFor();
    await page.locator('nav button', { hasText: 'Settings' }).click();
    assert.equal(await page.getByLabel('Language').inputValue(), 'en');
    assert.equal(await page.getByLabel('Colour scheme').inputValue(), 'blue');
  } finally {
    await context.close();
    await own.stop();
  }
});

test('a failed update check of its own shows no banner; one the user asks for does, and nothing moves', { timeout: 60000 }, async () => {
  const { context, page } = await openPage(app.url);
  try {
    await page.locator('nav button', { hasText: 'Einstellungen' }).click();
    // The simulated machine has no network: the check at start fails, quietly.
    await page.locator('.update-last', { hasText: 'Suche fehlgeschlagen' }).waitFor({ timeout: 15000 });
    assert.equal(await page.locator('.update-banner').isVisible(), false);
    const box = () => page.locator('main.content').boundingBox();
    const before = await box();
    await page.getByRole('button', { name: 'Jetzt nach Updates suchen' }).click();
    const banner = page.locator('.update-banner', { hasText: 'Update-Suche fehlgeschlagen' });
    await banner.waitFor();
    assert.deepEqual(await box(), before, 'the banner floats over the content');
    await banner.getByRole('button', { name: 'Schließen' }).click();
    await banner.waitFor({ state: 'hidden' });
    assert.deepEqual(await box(), before);
  } finally {
    await context.close();
  }
});

test('leaving the settings with unsaved changes asks first', { timeout: 60000 }, async () => {
  const { context, page } = await openPage(app.url);
  try {
    await page.locator('nav button', { hasText: 'Einstellungen' }).click();
    const grace = page.getByLabel('Wartezeit nach Spielende (Sekunden)');
    await grace.fill('');
    await page.getByRole('button', { name: 'Speichern' }).click();
    await page.getByText('bitte eine ganze Zahl ab 0 eingeben. Nichts wurde gespeichert.', { exact: false }).waitFor();
    const questions = [];
    page.once('dialog', (d) => (questions.push(d.message()), d.dismiss()));
    await page.locator('nav button', { hasText: 'Hardware' }).click();
    assert.deepEqual(questions, ['Die Änderungen auf dieser Seite sind noch nicht gespeichert. Trotzdem verlassen?']);
    assert.equal(await page.locator('section[data-screen="settings"]').count(), 1, 'stays on the settings');
    page.once('dialog', (d) => d.accept());
    await page.locator('nav button', { hasText: 'Hardware' }).click();
    await page.locator('section[data-screen="hardware"]').waitFor();
  } finally {
    await context.close();
  }
});

test('the live screen fits at 1280 px and its chart tells its figures on hover', { timeout: 60000 }, async () => {
  const { context, page } = await openPage(app.url);
  try {
    const screen = page.locator('section[data-screen="telemetry"]');
    const table = screen.locator('table:has(tr[data-pid])');
    await table.waitFor();
    const fit = await table.evaluate((t) => {
      const box = t.parentElement.closest('.scroll');
      const last = t.querySelector('th:last-child').getBoundingClientRect();
      return { scroll: box.scrollWidth, width: box.clientWidth, lastRight: last.right, boxRight: box.getBoundingClientRect().right };
    });
    assert.ok(fit.scroll <= fit.width, `the table is ${fit.scroll} px wide in ${fit.width} px`);
    assert.ok(fit.lastRight <= fit.boxRight + 0.5, 'the status column is not cut');
    // One GPU in the simulated machine: its name stands once, not on every row.
    assert.equal(await table.locator('th', { hasText: /^GPU$/ }).count(), 0);
    await screen.getByText('alle auf NVIDIA GeForce RTX 4070').waitFor();
    await page.waitForTimeout(2200);
    const over = screen.locator('.chart .u-over');
    // The chart sits below the panels; bring it into the window before hovering it.
    await over.scrollIntoViewIfNeeded();
    const size = await over.boundingBox();
    await page.mouse.move(size.x + size.width - 3, size.y + size.height / 2);
    const tip = screen.locator('.chart-tip');
    await tip.waitFor();
    assert.match(await tip.textContent(), /Uhrzeit \d\d:\d\d:\d\d.*GPU-3D \(Windows\): [\d,]+ %.*FPS: /s);
  } finally {
    await context.close();
  }
});

test('screenshots of every screen at 1280×800 and 1920×1080', { timeout: 90000 }, async () => {
  mkdirSync(screenshots, { recursive: true });
  for (const viewport of [
    { width: 1280, height: 800 },
    { width: 1920, height: 1080 },
  ]) {
    const { context, page } = await openPage(app.url, viewport);
    try {
      await page.locator('tr[data-pid]').first().waitFor();
      for (const id of ['telemetry', 'hardware', 'games', 'latency', 'pccheck', 'textures', 'benchmark', 'network', 'windows', 'turbo', 'framegen', 'colours', 'drivers', 'crosshair', 'input', 'voice', 'sound-studio', 'soundboard', 'settings']) {
        await page.locator(`nav button[data-screen="${id}"]`).click();
        const area = page.locator(`section[data-screen="${id}"]`);
        await area.locator('h1').waitFor();
        await page.waitForTimeout(id === 'telemetry' ? 1500 : id === 'network' ? 5000 : 800);
        await page.screenshot({ path: join(screenshots, `${id}-${viewport.width}x${viewport.height}.png`) });
      }
    } finally {
      await context.close();
    }
  }
  assert.equal(readdirSync(screenshots).filter((f) => f.endsWith('.png')).length >= 8, true);
});

test('the network screen lists the programs with their remote hosts and the ping of the last minute', { timeout: 60000 }, async () => {
  const { context, page } = await openPage(app.url);
  try {
    await page.locator('nav button[data-screen="network"]').click();
    const screen = page.locator('section[data-screen="network"]');
    const game = screen.locator('tr[data-pid="7300"]');
    await game.waitFor({ timeout: 20000 });
    assert.match(await game.textContent(), /cs2\.exe/);
    // The reverse lookup runs in the background; its name appears in a later view.
    await game.getByText('fra.valve.net', { exact: false }).waitFor({ timeout: 20000 });
    assert.equal(await screen.locator('tr[data-pid="6010"] .remotes li').count() >= 2, true, 'IPv4 and IPv6 remotes');
    await screen.locator('.ping-history path.internet').waitFor();
    assert.equal(await screen.locator('input[data-item="throttling"]').count(), 1);
  } finally {
    await context.close();
  }
});

test('the turbo switches on with its highlights and off again with nothing left pending', { timeout: 60000 }, async () => {
  const { context, page } = await openPage(app.url);
  try {
    await page.locator('nav button[data-screen="turbo"]').click();
    const screen = page.locator('section[data-screen="turbo"]');
    const toggle = screen.locator('button[data-action="turbo"]');
    await toggle.waitFor();
    await screen.getByText('Turbo aus', { exact: true }).waitFor();
    await toggle.click();
    await screen.getByText('Turbo aktiv', { exact: true }).waitFor({ timeout: 20000 });
    await screen.locator('ol[data-role="action-log"] li').first().waitFor();
    assert.match(await screen.locator('.headline').first().textContent(), /^Turbo AKTIV · /);
    mkdirSync(screenshots, { recursive: true });
    await page.screenshot({ path: join(screenshots, 'turbo-active.png'), fullPage: true });
    await toggle.click();
    await screen.getByText('Normalzustand sauber wiederhergestellt — 0 ausstehende Änderungen.').waitFor({ timeout: 20000 });
    assert.equal(await toggle.getAttribute('aria-pressed'), 'false');
  } finally {
    await context.close();
  }
});

test('the benchmark records a baseline from the measured game and saves its picture', { timeout: 60000 }, async () => {
  const { context, page } = await openPage(app.url);
  try {
    await page.locator('nav button', { hasText: 'FPS-Benchmark' }).click();
    const screen = page.locator('section[data-screen="benchmark"]');
    await screen.locator('button[data-action="baseline"]').waitFor();
    await screen.locator('input[name="duration"]').fill('3');
    await screen.locator('input[name="duration"]').dispatchEvent('change');
    await screen.locator('button[data-action="baseline"]').click();
    await screen.getByText('Basismessung aufgenommen.').waitFor({ timeout: 20000 });
    await screen.locator('canvas.bench-chart').waitFor();
    const fps = Number((await screen.locator('.bench-figures dd').nth(1).textContent()).replace(/\./g, '').replace(',', '.'));
    assert.ok(fps > 100 && fps < 200, `the simulated game presents at about 144 fps, shown ${fps}`);
    await screen.locator('button[data-action="save"]').click();
    const saved = await screen.getByText(/^Bild gespeichert: /).textContent();
    assert.match(saved, /ZizirurIzudur_Benchmark_\d{8}_\d{6}\.png$/);
  } finally {
    await context.close();
  }
});

test('the games library shows the simulated games with covers from the Steam cache', { timeout: 60000 }, async () => {
  const { context, page } = await openPage(app.url);
  try {
    await page.locator('nav button[data-screen="games"]').click();
    await page.locator('article.game[data-id="steam:730"] img.cover').waitFor({ timeout: 20000 });
    assert.match(await page.locator('section[data-screen="games"] .screen-head .status').textContent(), /15 Spiele in 8 Launchern/);
    assert.equal(await page.locator('article.game[data-id="steam:1086940"] .placeholder').count(), 1, 'no cached picture');
    assert.equal(app.stderr().match(/^ipc get_epic_game_covers$/gm), null, 'nothing is asked online unasked');
  } finally {
    await context.close();
  }
});

test('a game profile is applied to the game\'s own file and restored byte for byte', { timeout: 60000 }, async () => {
  const { context, page } = await openPage(app.url);
  const file = join(app.simRoot, 'drive_c', 'Users', 'Spieler', 'Documents', 'Rockstar Games', 'GTA V', 'settings.xml');
  try {
    await page.locator('nav button[data-screen="games"]').click();
    const screen = page.locator('section[data-screen="games"]');
    await screen.locator('button[data-apply="gtav"]').waitFor({ timeout: 20000 });
    const original = readFileSync(file);
    await screen.locator('button[data-apply="gtav"]').click();
    await screen.getByText('Profil für GTA V angewendet.').waitFor();
    assert.match(readFileSync(file, 'utf8'), /<PostFX value="0" \/>\r\n/);
    await screen.locator('tr[data-profile="gtav"]').getByText('Profil aktiv').waitFor();
    await screen.locator('button[data-restore="gtav"]').click();
    await screen.getByText('Originaleinstellungen von GTA V wiederhergestellt.').waitFor();
    assert.deepEqual(readFileSync(file), original);
  } finally {
    await context.close();
  }
});

test('the driver screen tunes the NVIDIA base profile and the Radeon adapter, and restores the NVIDIA values', { timeout: 60000 }, async () => {
  const { context, page, problems } = await openPage(app.url);
  const machine = () => readMachine(app.simRoot);
  const radeon = 'HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Control\\Class\\{4d36e968-e325-11ce-bfc1-08002be10318}\\0001';
  try {
    const before = machine().hardware.nvapi.drs.base_profile;
    await page.locator('nav button', { hasText: 'Grafiktreiber' }).click();
    const screen = page.locator('section[data-screen="drivers"]');
    await screen.getByText('NVIDIA-Treiber nutzt die Standardeinstellungen.').waitFor();
    await screen.locator('[data-action="nvidia-apply"]').click();
    await screen.getByText(/^NVIDIA-Treiber ist für Spiele eingestellt/).waitFor();
    assert.ok(machine().hardware.nvapi.drs.base_profile.length >= 9);
    await screen.locator('[data-action="amd-intel-apply"]').click();
    await screen.getByText(/^AMD-Treiber ist für Spiele eingestellt \(AMD Radeon\(TM\) Graphics\)/).waitFor();
    assert.deepEqual(machine().registry[radeon].EnableUlps, { type: 'REG_DWORD', data: 0 });
    await screen.locator('[data-action="nvidia-restore"]').click();
    await screen.getByText('NVIDIA-Treiber nutzt die Standardeinstellungen.').waitFor();
    assert.deepEqual(machine().hardware.nvapi.drs.base_profile, before);
    assert.deepEqual(problems.filter((p) => !/status of 500/.test(p)), [], 'no script errors');
  } finally {
    await context.close();
  }
});

test('the latency screen switches the flip model in the user\'s DirectX settings', { timeout: 60000 }, async () => {
  const { context, page, problems } = await openPage(app.url);
  const directx = () =>
    readMachine(app.simRoot).registry[
      'HKEY_CURRENT_USER\\Software\\Microsoft\\DirectX\\UserGpuPreferences'
    ].DirectXUserGlobalSettings.data;
  try {
    await page.locator('nav button', { hasText: 'Latenz-Audit' }).click();
    const screen = page.locator('section[data-screen="latency"]');
    await screen.getByText('165 Hz', { exact: true }).first().waitFor();
    await screen.getByText('Eingeschaltet', { exact: true }).waitFor();
    await screen.getByRole('button', { name: 'Ausschalten' }).click();
    await screen.getByText('Flip-Modell-Upgrade ausgeschaltet.').waitFor();
    await screen.getByText(/^DXGI Flip-Model-Upgrade/).waitFor();
    assert.equal(directx(), 'VRROptimizeEnable=0;SwapEffectUpgradeEnable=0;');
    await screen.getByRole('button', { name: 'Einschalten' }).click();
    await screen.getByText('Flip-Modell-Upgrade eingeschaltet.').waitFor();
    assert.equal(directx(), 'VRROptimizeEnable=0;SwapEffectUpgradeEnable=1;');
    assert.deepEqual(problems.filter((p) => !/status of 500/.test(p)), [], 'no script errors');
  } finally {
    await context.close();
  }
});

test('the crosshair studio shows the crosshair, previews it over its pictures and keeps a profile', { timeout: 60000 }, async () => {
  const { context, page, problems } = await openPage(app.url);
  try {
    await page.locator('nav button[data-screen="crosshair"]').click();
    const screen = page.locator('section[data-screen="crosshair"]');
    await screen.getByText('Screen-Overlay bereit · 0 % Game-Eingriff · 0 FPS Kosten').waitFor();
    // The four preview pictures are served as JPEG of 760 × 760.
    const sizes = await page.evaluate(async () =>
      Promise.all(
        ['desert', 'forest', 'night', 'sky'].map(
          (name) =>
            new Promise((resolve) => {
              const img = new Image();
              img.onload = () => resolve(`${img.naturalWidth}x${img.naturalHeight}`);
              img.onerror = () => resolve('error');
              img.src = `/crosshair-previews/${name}.jpg`;
            }),
        ),
      ),
    );
    assert.deepEqual(sizes, ['760x760', '760x760', '760x760', '760x760']);
    await screen.getByRole('button', { name: 'Einblenden' }).click();
    await screen.getByText('Externes Fadenkreuz LIVE auf dem Bildschirm (0 % Game-Eingriff)').waitFor();
    await screen.locator('input[name="profile_name"]').fill('E2E Kreuz');
    await screen.locator('input[name="game_exe"]').fill('cs2.exe');
    await screen.getByRole('button', { name: 'Speichern' }).click();
    await screen.getByText("Profil 'E2E Kreuz' gespeichert.").waitFor();
    await screen.locator('[data-profile="e2e_kreuz"]').waitFor();
    await screen.getByRole('button', { name: 'Ausblenden' }).click();
    await screen.getByText('Fadenkreuz ausgeblendet · 0 % CPU').waitFor();
    assert.deepEqual(problems.filter((p) => !/status of 500/.test(p)), [], 'no script errors');
  } finally {
    await context.close();
  }
});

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

// Presses a shortcut on the simulated machine.
function pressHotkey(simRoot, virtualKey) {
  changeMachine(simRoot, 'm.hotkeys ??= {}; (m.hotkeys.pressed ??= []).push({ modifiers: 3, virtual_key: Number(arg) });', virtualKey);
}

// Chooses an item of the program's tray menu on the simulated machine.
function clickTrayItem(simRoot, item) {
  changeMachine(simRoot, "m.tray ??= {}; (m.tray.inputs ??= []).push({ icon: 'main-tray', event: 'menu', item: arg });", item);
}

test('a global shortcut pressed on the machine reaches the page, as a failure when nothing switched', { timeout: 60000 }, async () => {
  const { context, page } = await openPage(app.url);
  try {
    await page.locator('nav').waitFor();
    // The page listens once its event stream is open.
    await page.waitForTimeout(1000);
    // Every monitor refuses its gamma ramp: Ctrl+Alt+B cannot switch clarity on.
    changeMachine(app.simRoot, 'for (const d of m.hardware.monitors) d.gamma_write_fails = arg === "on";', 'on');
    pressHotkey(app.simRoot, 0x42);
    const notice = page.locator('.notice.failed');
    await notice.waitFor({ timeout: 10000 });
    assert.match(await notice.textContent(), /^Bildschirm-Aufhellung nicht umgeschaltet: /);
    mkdirSync(screenshots, { recursive: true });
    await page.screenshot({ path: join(screenshots, 'hotkey-notice.png') });
  } finally {
    changeMachine(app.simRoot, 'for (const d of m.hardware.monitors) d.gamma_write_fails = arg === "on";', 'off');
    await context.close();
  }
});

test('the windows screen preloads a detected game into RAM', { timeout: 60000 }, async () => {
  const { context, page, problems } = await openPage(app.url);
  try {
    await page.locator('nav button[data-screen="windows"]').click();
    const memory = page.locator('#windows-tweaks-memory');
    await memory.getByText('2 × Kingston').waitFor();
    await memory.getByText('Windows komprimiert Arbeitsspeicher (an)').waitFor();
    mkdirSync(screenshots, { recursive: true });
    await memory.locator('[data-ram="audit"]').scrollIntoViewIfNeeded();
    await page.screenshot({ path: join(screenshots, 'windows-memory-audit-1280x800.png') });
    await memory.locator('tr[data-game^="steam_"]').first().locator('button').click();
    await memory.getByRole('button', { name: 'Vorladen' }).click();
    await memory.locator('[data-ram="last-preload"]').getByText('vorgeladen.').waitFor({ timeout: 30000 });
    assert.match(await memory.locator('[data-ram="preload-run"]').innerText(), /MB \(\d+ Dateien\) mit \d+ MB\/s vorgeladen\./);
    await memory.locator('[data-ram="preload-run"]').scrollIntoViewIfNeeded();
    await page.screenshot({ path: join(screenshots, 'windows-memory-preload-1280x800.png') });
    // (The update check fails on the simulated machine, which has no network.)
    assert.deepEqual(problems.filter((p) => !/status of 500/.test(p)), [], 'no script errors');
  } finally {
    await context.close();
  }
});

test('a tray menu item chosen on the machine reaches the page', { timeout: 60000 }, async () => {
  const { context, page } = await openPage(app.url);
  try {
    await page.locator('nav').waitFor();
    await page.waitForTimeout(1000);
    clickTrayItem(app.simRoot, 'tray_toggle_trigger');
    await page.locator('text=Spiel-Automatik umgeschaltet.').waitFor({ timeout: 10000 });
    // And back, so the settings stay as they were.
    clickTrayItem(app.simRoot, 'tray_toggle_trigger');
    await page.waitForTimeout(500);
  } finally {
    await context.close();
  }
});

test('the colour studio saves and applies a profile to the monitor, and Ctrl+Alt+B switches clarity on top', { timeout: 60000 }, async () => {
  const { context, page, problems } = await openPage(app.url);
  const display = () => readMachine(app.simRoot).hardware.monitors[0];
  try {
    await page.locator('nav button', { hasText: 'Farbstudio' }).click();
    const screen = page.locator('section[data-screen="colours"]');
    await screen.getByText('NVAPI OK · 5×5 GPU Matrix OK · 16-Bit LUT OK').waitFor();
    await screen.getByRole('button', { name: 'Neues Profil' }).click();
    await screen.locator('input[name="name"]').fill('Nachtsicht');
    await screen.locator('input[name="name"]').dispatchEvent('input');
    await screen.locator('input[name="black_equalizer"]').fill('0.6');
    await screen.locator('input[name="black_equalizer"]').dispatchEvent('input');
    await screen.getByRole('button', { name: 'Speichern und anwenden' }).click();
    await screen.getByText(/^LIVE: „Nachtsicht“ · VIB 50% · SAT 100% · γ 1\.00 · EQ 60%$/).waitFor();
    const lifted = display().gamma_ramp;
    assert.equal(lifted.length, 768);
    assert.ok(lifted[16] > 16 * 256, 'the shadows are lifted');

    await page.waitForTimeout(1000); // the event stream is open
    pressHotkey(app.simRoot, 0x42); // Ctrl+Alt+B
    await page.locator('.notice', { hasText: 'Bildschirm-Aufhellung umgeschaltet.' }).waitFor({ timeout: 10000 });
    assert.notDeepEqual(display().gamma_ramp, lifted, 'clarity lies on top of the profile');
    pressHotkey(app.simRoot, 0x42);
    for (let i = 0; i < 50 && JSON.stringify(display().gamma_ramp) !== JSON.stringify(lifted); i++)
      await page.waitForTimeout(100);
    assert.deepEqual(display().gamma_ramp, lifted, 'switching clarity off leaves the profile');

    await screen.getByRole('button', { name: 'Neutrale Farben' }).click();
    await screen.getByText('NEUTRAL · Desktop-Standard wiederhergestellt.').waitFor();
    assert.equal(display().gamma_ramp[16], 16 * 256);
    assert.deepEqual(problems.filter((p) => !/status of 500/.test(p)), [], 'no script errors');
  } finally {
    await context.close();
  }
});

// The elements of a screen that run out of their card, and the scroll boxes wider than they are.
function overflowing(page, id) {
  return page.locator(`section[data-screen="${id}"]`).evaluate((screen) => {
    const out = [];
    for (const card of screen.querySelectorAll('.panel, .card')) {
      const box = card.getBoundingClientRect();
      for (const el of card.querySelectorAll('*')) {
        const r = el.getBoundingClientRect();
        if (r.width > 0 && r.right > box.right + 1 && !el.closest('.scroll')) out.push(`${el.tagName.toLowerCase()}.${el.className} +${Math.round(r.right - box.right)} px`);
      }
    }
    for (const s of screen.querySelectorAll('.scroll'))
      if (s.scrollWidth > s.clientWidth + 1) out.push(`scroll box ${s.scrollWidth} px in ${s.clientWidth} px`);
    return out;
  });
}

test('a turbo on the demo machine sets its plan, names it and puts the old one back', { timeout: 60000 }, async () => {
  const { context, page } = await openPage(app.url);
  try {
    const before = readMachine(app.simRoot).power.active;
    await page.locator('nav button[data-screen="turbo"]').click();
    const screen = page.locator('section[data-screen="turbo"]');
    const toggle = screen.locator('button[data-action="turbo"]');
    await screen.getByText('Turbo aus', { exact: true }).waitFor();
    await toggle.click();
    await screen.getByText('Turbo aktiv', { exact: true }).waitFor({ timeout: 20000 });
    const machine = readMachine(app.simRoot).power;
    const plan = machine.plans.find((p) => p.guid === machine.active);
    assert.notEqual(machine.active, before, 'the plan was switched');
    assert.equal(plan.name, 'Ultimative Leistung');
    // A first turbo makes the plan from Windows' template, a later one finds it by its name.
    assert.match(await screen.locator('.headline').first().textContent(), /^Turbo AKTIV · (Ultimate Performance|Ultimative Leistung) · /);
    assert.doesNotMatch(await screen.locator('ol[data-role="action-log"]').textContent(), /fehlgeschlagen|nicht finden/);
    await toggle.click();
    await screen.getByText('Normalzustand sauber wiederhergestellt — 0 ausstehende Änderungen.').waitFor({ timeout: 20000 });
    assert.equal(readMachine(app.simRoot).power.active, before);
    // The result of that turbo is still there.
    await screen.locator('[data-role="last-highlights"]').waitFor();
  } finally {
    await context.close();
  }
});

test('a baseline with the game watcher on pauses the watcher and records no turbo', { timeout: 90000 }, async () => {
  const { context, page } = await openPage(app.url);
  try {
    await command('update_game_watcher_config', { config: { enabled: true, auto_apply_display_clarity: false, grace_period_secs: 6 } });
    await page.locator('nav button[data-screen="benchmark"]').click();
    const screen = page.locator('section[data-screen="benchmark"]');
    await screen.locator('input[name="duration"]').fill('4');
    await screen.locator('input[name="duration"]').dispatchEvent('change');
    // The watcher may already have boosted the running game: the screen asks to switch it off.
    page.once('dialog', (d) => d.accept());
    await screen.locator('button[data-action="baseline"]').click();
    await app.waitForStderr(/^ipc set_game_watcher_benchmark_pause$/m);
    await screen.getByText('Basismessung aufgenommen.').waitFor({ timeout: 30000 });
    const baseline = (await command('get_benchmark_comparison')).baseline;
    assert.equal(baseline.boost_active, false, 'no turbo at the end of the baseline');
    assert.equal((await command('get_boost_status')).active, false, 'the watcher did not boost during the baseline');
    assert.equal(app.stderr().match(/^ipc set_game_watcher_benchmark_pause$/gm).length % 2, 0, 'paused and resumed');
  } finally {
    await command('update_game_watcher_config', { config: { enabled: false, auto_apply_display_clarity: false, grace_period_secs: 6 } });
    if ((await command('get_boost_status')).active) await command('deactivate_turbo_boost');
    await context.close();
  }
});

test('restoring the Windows settings without a backup writes nothing and says so', { timeout: 60000 }, async () => {
  const own = await startProgram();
  const { context, page } = await openPage(own.url);
  try {
    const before = readMachine(own.simRoot);
    await page.locator('nav button[data-screen="windows"]').click();
    const screen = page.locator('section[data-screen="windows"]');
    await screen.getByText('Noch keine Sicherung', { exact: false }).waitFor({ timeout: 20000 });
    await screen.locator('button[data-action="restore"]').click();
    await screen.locator('[data-restore-report]', { hasText: 'Es gab keine Sicherung: nichts wurde geändert.' }).waitFor({ timeout: 20000 });
    const after = readMachine(own.simRoot);
    assert.deepEqual(after.registry, before.registry);
    assert.deepEqual(after.power, before.power);
  } finally {
    await context.close();
    await own.stop();
  }
});

test('in English no screen shows German, and no element runs off its card at either size', { timeout: 240000 }, async () => {
  // The words no English text uses, as the page keeps them.
  const source = readFileSync(join(repo, 'ui', 'src', 'i18n.ts'), 'utf8');
  const words = [...(/GERMAN_WORDS = \[([\s\S]*?)\];/.exec(source)?.[1] ?? '').matchAll(/'([^']+)'/g)].map((m) => m[1]);
  assert.ok(words.length > 20, 'the German word list is there');
  const german = new RegExp(`(?<![\\p{L}\\p{N}_./\\\\-])(${words.join('|')})(?![\\p{L}\\p{N}_])`, 'u');
  const own = await startProgram();
  const reply = async (name, args = {}) =>
    (await fetch(`${own.origin}/ipc/${name}`, { method: 'POST', headers: { 'Content-Type': 'application/json', 'X-ZZ-Token': own.secret }, body: JSON.stringify(args) })).json();
  await reply('save_app_settings', { settings: { ...(await reply('get_app_settings')), language: 'en', theme: 'blue' } });
  const found = [];
  try {
    for (const viewport of [{ width: 1280, height: 800 }, { width: 1920, height: 1080 }]) {
      const { context, page } = await openPage(own.url, viewport);
      try {
        await page.locator('nav button').first().waitFor();
        // Every screen of the navigation, the ones added later included.
        const ids = await page.locator('nav button[data-screen]').evaluateAll((buttons) => buttons.map((b) => b.dataset.screen));
        for (const id of ids) {
          await page.locator(`nav button[data-screen="${id}"]`).click();
          const area = page.locator(`section[data-screen="${id}"]`);
          await area.locator('h1').waitFor();
          await page.waitForTimeout(id === 'network' ? 4000 : 1500);
          for (const wide of await overflowing(page, id)) found.push(`${id} ${viewport.width} px: ${wide}`);
          if (viewport.width !== 1280) continue;
          // The update line shows the update check's failure on the machine without a
          // network in English; what Windows itself said stays in brackets in its own
          // language.
          const text = await area.evaluate((el) => {
            const copy = el.cloneNode(true);
            for (const e of copy.querySelectorAll('.update-last')) e.textContent = e.textContent.replace(/\([^)]*\)/g, '(…)');
            document.body.append(copy);
            const shown = copy.innerText;
            copy.remove();
            return shown;
          });
          for (const line of text.split('\n'))
            if (german.test(line)) found.push(`${id}: German text "${line.slice(0, 120)}"`);
        }
      } finally {
        await context.close();
      }
    }
  } finally {
    await own.stop();
  }
  assert.deepEqual(found, []);
});
