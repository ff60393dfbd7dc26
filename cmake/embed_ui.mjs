// Turns the interface's build output into a C++ table of Brotli-compressed files.
// usage: node embed_ui.mjs <dist folder> <output .cpp>
import { createHash } from 'node:crypto';
import { readdirSync, readFileSync, writeFileSync, statSync, existsSync } from 'node:fs';
import { join, relative, sep, dirname } from 'node:path';
import { brotliCompressSync, constants } from 'node:zlib';

const [dist, out] = process.argv.slice(2);
if (!dist || !out) {
  console.error('usage: node embed_ui.mjs <dist> <out.cpp>');
  process.exit(2);
}

function walk(dir) {
  return readdirSync(dir).flatMap((name) => {
    const full = join(dir, name);
    return statSync(full).isDirectory() ? walk(full) : [full];
  });
}

const files = walk(dist)
  .map((full) => ({ full, path: '/' + relative(dist, full).split(sep).join('/') }))
  .sort((a, b) => (a.path < b.path ? -1 : a.path > b.path ? 1 : 0));
if (!files.some((f) => f.path === '/index.html')) {
  console.error(`${dist}: no index.html`);
  process.exit(1);
}

// The page loads one module script; its digest is the policy's script-hash source.
const page = readFileSync(join(dist, 'index.html'), 'utf8');
const entry = /<script[^>]*type="module"[^>]*src="([^"]+)"/.exec(page);
if (/<script(?![^>]*\bsrc=)[^>]*>/.test(page)) {
  console.error('index.html holds an inline script; the policy allows none');
  process.exit(1);
}
let scriptHash = '';
if (entry) {
  const scriptFile = join(dist, ...entry[1].replace(/^\//, '').split('/'));
  if (!existsSync(scriptFile)) {
    console.error(`index.html names a missing script: ${entry[1]}`);
    process.exit(1);
  }
  scriptHash = 'sha256-' + createHash('sha256').update(readFileSync(scriptFile)).digest('base64');
}

const cppString = (s) => '"' + s.replace(/[\\"]/g, (c) => '\\' + c) + '"';
let arrays = '';
let rows = '';
files.forEach((f, i) => {
  const raw = readFileSync(f.full);
  const stored = brotliCompressSync(raw, {
    params: {
      [constants.BROTLI_PARAM_QUALITY]: constants.BROTLI_MAX_QUALITY,
      [constants.BROTLI_PARAM_SIZE_HINT]: raw.length,
    },
  });
  const bytes = [];
  for (let j = 0; j < stored.length; j += 24)
    bytes.push('    ' + Array.from(stored.subarray(j, j + 24), (b) => b + ',').join(''));
  arrays += `alignas(16) const unsigned char file_${i}[] = {\n${bytes.join('\n')}\n};\n`;
  rows += `    {${cppString(f.path)}, {file_${i}, sizeof(file_${i})}, ${raw.length}u},\n`;
});

const source = `// Generated from the interface's build output; do not edit.
#include "shell/ui_assets.hpp"

namespace zz::shell {
namespace {

${arrays}
const EmbeddedFile files[] = {
${rows}};

const FileTable table{files, ${cppString(scriptHash)}};

} // namespace

const FileTable& embedded_ui_files() { return table; }

} // namespace zz::shell
`;
if (!existsSync(dirname(out))) {
  console.error(`${dirname(out)}: no such folder`);
  process.exit(1);
}
writeFileSync(out, source);
