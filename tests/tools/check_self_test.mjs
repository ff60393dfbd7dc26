// Checks a --full-self-test report as ./x test runs it:
//   node tests/tools/check_self_test.mjs --target linux|wine --exit-code N <report file>
// The report must be one JSON object with exactly the nineteen keys, sorted byte-wise
// at every level, and the exit code must agree with all_checks_passed (0 passed,
// 2 a check failed). On the simulated machine (linux) every check must pass.
// Under wine the checks are listed; those wine answers for real must pass, the
// others show the program's fall-back and are only reported (see WINE below).
import { readFileSync } from 'node:fs';

const KEYS = [
  'all_checks_passed', 'cpu', 'display_hz', 'gpu', 'phase1_hardware_ok', 'phase2_latency_ok',
  'phase3_avg_ssim', 'phase3_dds_saved_pct', 'phase3_rollback_verified', 'phase4_ai_probe',
  'phase4_display_clarity_lut_supported', 'phase5_benchmark_samples', 'v1_1_autostart',
  'v1_1_input_audit', 'v1_1_monitors_detected', 'v1_2_system_boost_audit', 'v2_1_gpu_hw_boost',
  'v2_1_ram_audit', 'version',
];

// The nine checks of the pass rule, as far as the report shows them.
const CHECKS = [
  ['physical cores', (r) => !/\(0C\//.test(r.cpu)],
  ['a GPU listed', (r) => r.phase1_hardware_ok === true],
  ['refresh above 30 Hz', (r) => typeof r.display_hz === 'number' && r.display_hz > 30],
  ['gamma ramps writable', (r) => r.phase4_display_clarity_lut_supported === true],
  ['a monitor listed', (r) => Array.isArray(r.v1_1_monitors_detected) && r.v1_1_monitors_detected.length > 0],
  ['texture restore without errors', (r) => r.phase3_rollback_verified === true],
  ['SSIM above 1 Mpix/s', (r) => r.phase4_ai_probe?.ssim_throughput_mpix_per_sec > 1],
  ['benchmark baseline', (r) => r.phase5_benchmark_samples > 0],
  ['mouse speed 1..20', (r) => {
    const s = r.v1_1_input_audit?.mouse_speed_1_to_20;
    return Number.isInteger(s) && s >= 1 && s <= 20;
  }],
];

// Under wine 8.0 in Xvfb, measured in the prefix of ./x test (see tests/win32/NOTES.md):
// true where the check passes on wine's real answer, otherwise the fall-back the
// program reports there. all_checks_passed is false under wine (exit code 2).
const WINE = {
  'physical cores': true, // the topology walk gives the host's processors
  'a GPU listed': true, // DXGI lists Mesa's one adapter ("NVIDIA GeForce GTX 470")
  // DwmGetCompositionTimingInfo answers 60/1, the same figure as the program's
  // fall-back: the pass says only that the call answered.
  'refresh above 30 Hz': true,
  'gamma ramps writable': 'GetDeviceGammaRamp fails, display clarity reports the LUT "eingeschränkt"',
  'a monitor listed': true, // \\.\DISPLAY1 with the screen's 1920×1080
  'texture restore without errors': true, // the whole cycle on real files in the prefix
  'SSIM above 1 Mpix/s': true, // the processor's own SSIM run (no D3D12 device, tier 4)
  'benchmark baseline': true, // three samples; no frame figures (the present trace is inert)
  // SPI_GETMOUSESPEED answers 10 in a fresh prefix, but 0 once the Windows tests have
  // run in it, which the reader clamps to 1: there the pass says only that it answered.
  'mouse speed 1..20': true,
};

function usage(message) {
  console.error(`check_self_test: ${message}`);
  console.error('usage: node tests/tools/check_self_test.mjs --target linux|wine --exit-code N <report file>');
  process.exit(2);
}

const args = process.argv.slice(2);
let target = null;
let exitCode = null;
let file = null;
for (let i = 0; i < args.length; ++i) {
  if (args[i] === '--target') target = args[++i];
  else if (args[i] === '--exit-code') exitCode = Number(args[++i]);
  else file = args[i];
}
if (!['linux', 'wine'].includes(target) || !Number.isInteger(exitCode) || !file) usage('missing arguments');

const problems = [];
const text = readFileSync(file, 'utf8');
let report;
try {
  report = JSON.parse(text);
} catch (e) {
  console.error(`self-test (${target}): the report is not JSON (exit code ${exitCode}): ${e.message}`);
  console.error(text.slice(0, 2000));
  process.exit(1);
}
if (report === null || typeof report !== 'object' || Array.isArray(report)) {
  console.error(`self-test (${target}): the report is not a JSON object`);
  process.exit(1);
}

const keys = Object.keys(report);
const missing = KEYS.filter((k) => !keys.includes(k));
const extra = keys.filter((k) => !KEYS.includes(k));
if (missing.length) problems.push(`missing keys: ${missing.join(', ')}`);
if (extra.length) problems.push(`keys that do not belong: ${extra.join(', ')}`);

// Byte-wise order of the keys as written, at every level (JSON.parse keeps the
// written order of keys that are not array indexes).
const byteLess = (a, b) => Buffer.compare(Buffer.from(a), Buffer.from(b)) < 0;
(function walk(value, where) {
  if (Array.isArray(value)) {
    value.forEach((v, i) => walk(v, `${where}[${i}]`));
  } else if (value !== null && typeof value === 'object') {
    const ks = Object.keys(value);
    for (let i = 1; i < ks.length; ++i)
      if (!byteLess(ks[i - 1], ks[i])) problems.push(`${where}: "${ks[i - 1]}" comes before "${ks[i]}"`);
    for (const k of ks) walk(value[k], `${where}.${k}`);
  }
})(report, 'report');

if (report.version !== '4.0.0') problems.push(`version is ${JSON.stringify(report.version)}`);
if (typeof report.all_checks_passed !== 'boolean') problems.push('all_checks_passed is not a bool');
const expectedCode = report.all_checks_passed ? 0 : 2;
if (exitCode !== expectedCode)
  problems.push(`exit code ${exitCode}, but all_checks_passed ${report.all_checks_passed} gives ${expectedCode}`);

for (const [name, check] of CHECKS) {
  const passed = check(report);
  if (target === 'linux') {
    console.log(`  ${passed ? 'pass' : 'FAIL'}  ${name}`);
    if (!passed) problems.push(`check failed on the simulated machine: ${name}`);
  } else {
    const expected = WINE[name];
    const note = expected === true ? '' : ` (wine: ${expected})`;
    console.log(`  ${passed ? 'pass' : 'fall-back'}  ${name}${note}`);
    if (expected === true && !passed) problems.push(`check that wine answers failed: ${name}`);
  }
}
if (target === 'linux' && report.all_checks_passed !== true) problems.push('all_checks_passed is false');

if (problems.length) {
  console.error(`self-test (${target}): ${problems.length} problem(s):`);
  for (const p of problems) console.error(`  ${p}`);
  process.exit(1);
}
console.log(`self-test (${target}): report whole, all_checks_passed ${report.all_checks_passed}`);
