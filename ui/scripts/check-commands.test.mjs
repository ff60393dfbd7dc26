// The command check on a small fixture, and the page's own sources kept readable for it.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

import { checkSources, findInvocations, parseListing } from './check-commands.mjs';

const LISTING = [
  'frontend_ready\tui\t',
  'save_app_settings\tui\tsettings',
  'set_sound_eq_options\tui\teqEnabled,autoSwitchEnabled',
  '',
].join('\n');

const FIXTURE = `
import { invoke } from './ipc';
// invoke('ghost_in_a_comment')
/* invoke('ghost_in_a_block', { x: 1 }) */
const text = "invoke('ghost_in_a_string')";
const path = /^\\/\\//; invoke<null>('frontend_ready');
export async function invoke<T>(command: string, args: Record<string, unknown> = {}): Promise<T> {}
async function save(next: unknown, eq: boolean) {
  await invoke<null>('save_app_settings', { settings: next });
  await invoke<Record<string, () => void>>('set_sound_eq_options', { eqEnabled: eq, 'autoSwitchEnabled': !eq });
  await invoke<null>('set_sound_eq_options', { eqEnabled: eq });
  await deps.invoke<{ version: string } | null>('plugin:updater|check', {}, { timeoutMs: 8000 });
  await invoke('get_missing_thing');
  await invoke<null>('save_app_settings', {
    settings: { ...next, nested: true },
    force: true,
  });
}
`;

function withSources(files, fn) {
  const dir = mkdtempSync(join(tmpdir(), 'zz-check-commands-'));
  try {
    for (const [name, text] of Object.entries(files)) writeFileSync(join(dir, name), text);
    return fn(dir);
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
}

test('reads literal command names and argument keys, skipping comments, strings and the definition', () => {
  const calls = findInvocations(FIXTURE).map(({ command, keys }) => [command, keys]);
  assert.deepEqual(calls, [
    ['frontend_ready', []],
    ['save_app_settings', ['settings']],
    ['set_sound_eq_options', ['eqEnabled', 'autoSwitchEnabled']],
    ['set_sound_eq_options', ['eqEnabled']],
    ['plugin:updater|check', []],
    ['get_missing_thing', []],
    ['save_app_settings', ['settings', 'force']],
  ]);
});

test('names a missing command and an unknown key; plug-in commands and left-out keys pass', () => {
  const { problems } = withSources({ 'screen.ts': FIXTURE, 'screen.test.ts': "invoke('only_in_a_test')" }, (dir) =>
    checkSources(dir, LISTING),
  );
  assert.deepEqual(problems, [
    'screen.ts:13: get_missing_thing: no such command in the program',
    'screen.ts:14: save_app_settings: sends the unknown argument "force" (it reads: settings)',
  ]);
});

test('a name or arguments the check cannot read are failures too', () => {
  const source = "invoke(COMMANDS.check);\ninvoke('save_app_settings', args);\ninvoke('frontend_ready', { ...rest });\n";
  const { problems } = withSources({ 'a.ts': source }, (dir) => checkSources(dir, LISTING));
  assert.deepEqual(problems, [
    'a.ts:1: invoke() without a literal command name',
    'a.ts:2: save_app_settings: arguments are not a literal object',
    'a.ts:3: frontend_ready: arguments are not a literal object',
  ]);
});

test('a listing line without the argument field is refused', () => {
  assert.throws(() => parseListing('frontend_ready\tui\n'), /unreadable line/);
  assert.deepEqual(parseListing(LISTING).get('set_sound_eq_options'), {
    thread: 'ui',
    keys: ['eqEnabled', 'autoSwitchEnabled'],
  });
});

test("the page's own calls all carry literal names and argument objects", () => {
  const src = join(dirname(fileURLToPath(import.meta.url)), '..', 'src');
  const { invocations, problems } = checkSources(src, '');
  assert.ok(invocations.length > 0);
  const unreadable = problems.filter((p) => /literal/.test(p));
  assert.deepEqual(unreadable, []);
});
