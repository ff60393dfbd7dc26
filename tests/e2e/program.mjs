// Starts the Linux program without a window on a fresh simulated machine and waits for
// the page address it prints. Shared by the end-to-end tests.
import { spawn, spawnSync } from 'node:child_process';
import { mkdtempSync, readdirSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

export const repo = join(dirname(fileURLToPath(import.meta.url)), '..', '..');
const program = process.env.ZZ_PROGRAM ?? join(repo, 'build', 'linux', 'zizirur-izudur');
const simState = join(repo, 'build', 'linux', 'tests', 'zz_sim_state');

function runSimState(simRoot, args) {
  const r = spawnSync(simState, args, { env: { ...process.env, ZZ_SIM_ROOT: simRoot }, encoding: 'utf8' });
  if (r.status !== 0) throw new Error(`zz_sim_state ${args[0]} failed (${r.status}): ${r.stderr}`);
  return r.stdout;
}

// The simulated machine's whole state, read under its lock.
export function readMachine(simRoot) {
  return JSON.parse(runSimState(simRoot, ['print']));
}

// Changes the simulated machine's state as a test would, under the machine's own
// lock: change holds statements over m (the state) and arg.
export function changeMachine(simRoot, change, arg) {
  const script = `
    const fs = require('fs');
    const [arg, file] = process.argv.slice(1);
    const m = JSON.parse(fs.readFileSync(file, 'utf8'));
    ${change}
    fs.writeFileSync(file, JSON.stringify(m));`;
  runSimState(simRoot, ['edit', process.execPath, '-e', script, String(arg)]);
}

// The processes that run on this simulated machine: the program and the watchdog it
// started, which wakes when the program ends and still writes the journal.
function processesOn(simRoot) {
  const mark = `ZZ_SIM_ROOT=${simRoot}`;
  return readdirSync('/proc').filter((pid) => {
    if (!/^\d+$/.test(pid)) return false;
    try {
      return readFileSync(`/proc/${pid}/environ`, 'latin1').split('\0').includes(mark);
    } catch {
      return false; // ended meanwhile, or not ours to read
    }
  });
}

async function waitForMachineIdle(simRoot, ms) {
  const until = Date.now() + ms;
  while (processesOn(simRoot).length > 0 && Date.now() < until) await new Promise((r) => setTimeout(r, 50));
}

export async function startProgram() {
  const simRoot = mkdtempSync(join(tmpdir(), 'zz-e2e-sim-'));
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
    stop: async () => {
      if (child.exitCode === null) await new Promise((r) => (child.once('exit', r), child.kill('SIGTERM')));
      await waitForMachineIdle(simRoot, 15000);
      rmSync(simRoot, { recursive: true, force: true, maxRetries: 5, retryDelay: 200 });
    },
  };
}
