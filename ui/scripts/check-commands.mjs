#!/usr/bin/env node
// Checks the page's commands against the program's command table: every
// invoke() in ui/src must name a registered command by a literal and send only
// argument keys that command reads. The program prints its table with
// `--list-commands --with-args` ("name<TAB>ui|pool<TAB>key1,key2").
//
//   node ui/scripts/check-commands.mjs --program build/linux/zizirur-izudur [--src ui/src]
//
// The listing does not say which arguments are optional, so a key the page
// leaves out is not reported. The shell's own plug-in commands ("plugin:...")
// are not in the table and are not checked.
import { execFileSync } from 'node:child_process';
import { readdirSync, readFileSync, statSync } from 'node:fs';
import { join, relative } from 'node:path';
import { fileURLToPath } from 'node:url';

const PLUGIN_PREFIX = 'plugin:';

// A small scanner over TypeScript source: enough to skip strings, template
// literals, comments and regular expressions, and to read a call's literal
// command name and the keys of its literal argument object.
class Scanner {
  constructor(text) {
    this.text = text;
    this.pos = 0;
  }
  line(at = this.pos) {
    let n = 1;
    for (let i = 0; i < at; i++) if (this.text.charCodeAt(i) === 10) n++;
    return n;
  }
  skipSpace() {
    const s = this.text;
    for (;;) {
      while (this.pos < s.length && /\s/.test(s[this.pos])) this.pos++;
      if (s.startsWith('//', this.pos)) {
        const end = s.indexOf('\n', this.pos);
        this.pos = end < 0 ? s.length : end;
      } else if (s.startsWith('/*', this.pos)) {
        const end = s.indexOf('*/', this.pos + 2);
        this.pos = end < 0 ? s.length : end + 2;
      } else return;
    }
  }
  // Reads a quoted string or template literal at pos; returns its text, or null
  // for a template with ${...} in it.
  readString() {
    const s = this.text;
    const quote = s[this.pos];
    let out = '';
    let literal = true;
    this.pos++;
    while (this.pos < s.length && s[this.pos] !== quote) {
      const c = s[this.pos];
      if (c === '\\') {
        out += s[this.pos + 1] ?? '';
        this.pos += 2;
        continue;
      }
      if (quote === '`' && c === '$' && s[this.pos + 1] === '{') {
        literal = false;
        this.pos += 2;
        this.skipBalanced('{', '}');
        continue;
      }
      out += c;
      this.pos++;
    }
    this.pos++;
    return literal ? out : null;
  }
  // With pos just past an opening bracket: moves past its closing one.
  skipBalanced(open, close) {
    let depth = 1;
    while (this.pos < this.text.length && depth > 0) {
      this.skipSpace();
      const c = this.text[this.pos];
      if (c === '"' || c === "'" || c === '`') {
        this.readString();
        continue;
      }
      if (c === open) depth++;
      else if (c === close) depth--;
      this.pos++;
    }
  }
  // Moves past one expression up to a top-level ',' or the closing ')' / '}'.
  skipExpression() {
    const pairs = { '(': ')', '[': ']', '{': '}' };
    for (;;) {
      this.skipSpace();
      const c = this.text[this.pos];
      if (c === undefined || c === ',' || c === ')' || c === '}' || c === ']') return;
      if (c === '"' || c === "'" || c === '`') this.readString();
      else if (pairs[c]) {
        this.pos++;
        this.skipBalanced(c, pairs[c]);
      } else this.pos++;
    }
  }
}

const IDENT = /[A-Za-z0-9_$]/;

/**
 * Every invoke() call site of one source text:
 * { line, command, keys } with command null when it is not a literal and keys
 * null when the arguments are not a literal object.
 */
export function findInvocations(text) {
  const found = [];
  const sc = new Scanner(text);
  const s = text;
  while (sc.pos < s.length) {
    sc.skipSpace();
    const c = s[sc.pos];
    if (c === undefined) break;
    if (c === '"' || c === "'" || c === '`') {
      sc.readString();
      continue;
    }
    // An escaped character (in a regular expression) is passed over whole, so
    // "\/\/" never starts a comment. A quote inside a regular expression would
    // still read as a string: the page's code has none.
    if (c === '\\') {
      sc.pos += 2;
      continue;
    }
    if (!s.startsWith('invoke', sc.pos) || IDENT.test(s[sc.pos - 1] ?? '') || IDENT.test(s[sc.pos + 6] ?? '')) {
      sc.pos++;
      continue;
    }
    const start = sc.pos;
    const before = s.slice(0, start).replace(/\s+$/, '');
    sc.pos += 6;
    sc.skipSpace();
    // The definition itself, and "invoke<T>(...)" in a type, are not calls.
    if (/\bfunction$/.test(before)) continue;
    if (s[sc.pos] === '<') {
      let depth = 0;
      while (sc.pos < s.length) {
        const ch = s[sc.pos++];
        if (ch === '<') depth++;
        else if (ch === '>' && s[sc.pos - 2] !== '=' && --depth === 0) break;
      }
      sc.skipSpace();
    }
    if (s[sc.pos] !== '(') continue;
    sc.pos++;
    sc.skipSpace();
    const call = { line: sc.line(start), command: null, keys: [] };
    const q = s[sc.pos];
    if (q === '"' || q === "'" || q === '`') call.command = sc.readString();
    else sc.skipExpression();
    sc.skipSpace();
    if (s[sc.pos] === ',') {
      sc.pos++;
      sc.skipSpace();
      if (s[sc.pos] === ')') {
        // A trailing comma.
      } else if (s[sc.pos] === '{') {
        call.keys = readObjectKeys(sc);
      } else {
        call.keys = null;
        sc.skipExpression();
      }
    }
    found.push(call);
  }
  return found;
}

// With pos on '{': the object literal's top-level keys, or null when one of
// them cannot be read (a spread or a computed key).
function readObjectKeys(sc) {
  const s = sc.text;
  sc.pos++;
  const keys = [];
  let readable = true;
  for (;;) {
    sc.skipSpace();
    const c = s[sc.pos];
    if (c === undefined) return null;
    if (c === '}') {
      sc.pos++;
      return readable ? keys : null;
    }
    if (c === ',') {
      sc.pos++;
      continue;
    }
    let key = null;
    if (c === '"' || c === "'") key = sc.readString();
    else if (IDENT.test(c)) {
      const m = /^[A-Za-z_$][A-Za-z0-9_$]*/.exec(s.slice(sc.pos));
      if (m) {
        key = m[0];
        sc.pos += key.length;
      }
    }
    if (key === null) readable = false;
    else keys.push(key);
    sc.skipSpace();
    if (s[sc.pos] === ':' || s[sc.pos] === '(') {
      if (s[sc.pos] === ':') sc.pos++;
      sc.skipExpression();
    } else if (key === null) {
      sc.skipExpression();
    }
  }
}

/** The program's listing as a map from name to { thread, keys }. */
export function parseListing(text) {
  const commands = new Map();
  for (const raw of text.split('\n')) {
    const line = raw.replace(/\r$/, '');
    if (!line) continue;
    const fields = line.split('\t');
    if (fields.length !== 3) throw new Error(`unreadable line of the command listing: ${JSON.stringify(line)}`);
    const [name, thread, keys] = fields;
    commands.set(name, { thread, keys: keys ? keys.split(',') : [] });
  }
  return commands;
}

/** The mismatches, one text each, naming the file, line and command. */
export function checkInvocations(invocations, commands) {
  const problems = [];
  for (const { file, line, command, keys } of invocations) {
    const at = `${file}:${line}`;
    if (command === null) {
      problems.push(`${at}: invoke() without a literal command name`);
      continue;
    }
    if (command.startsWith(PLUGIN_PREFIX)) continue;
    const known = commands.get(command);
    if (!known) {
      problems.push(`${at}: ${command}: no such command in the program`);
      continue;
    }
    if (keys === null) {
      problems.push(`${at}: ${command}: arguments are not a literal object`);
      continue;
    }
    for (const key of keys)
      if (!known.keys.includes(key))
        problems.push(
          `${at}: ${command}: sends the unknown argument "${key}" (it reads: ${known.keys.join(', ') || 'none'})`,
        );
  }
  return problems;
}

function sourceFiles(dir) {
  const out = [];
  for (const entry of readdirSync(dir).sort()) {
    const full = join(dir, entry);
    if (statSync(full).isDirectory()) out.push(...sourceFiles(full));
    else if (/\.ts$/.test(entry) && !/\.(test|d)\.ts$/.test(entry)) out.push(full);
  }
  return out;
}

/** Scans a source folder and checks it against a listing text. */
export function checkSources(srcDir, listingText, base = srcDir) {
  const commands = parseListing(listingText);
  const invocations = [];
  for (const file of sourceFiles(srcDir))
    for (const call of findInvocations(readFileSync(file, 'utf8')))
      invocations.push({ file: relative(base, file), ...call });
  return { invocations, problems: checkInvocations(invocations, commands) };
}

function main(argv) {
  const arg = (name) => {
    const i = argv.indexOf(name);
    return i >= 0 ? argv[i + 1] : undefined;
  };
  const program = arg('--program');
  const uiDir = join(fileURLToPath(import.meta.url), '..', '..');
  const srcDir = arg('--src') ?? join(uiDir, 'src');
  if (!program) {
    console.error('usage: check-commands.mjs --program PATH [--src DIR]');
    return 2;
  }
  const listing = execFileSync(program, ['--list-commands', '--with-args'], { encoding: 'utf8' });
  const { invocations, problems } = checkSources(srcDir, listing, join(uiDir, '..'));
  if (problems.length) {
    console.error(`The page invokes commands the program does not have as called:\n${problems.join('\n')}`);
    return 1;
  }
  console.log(`${invocations.length} command calls of the page match the program's table.`);
  return 0;
}

if (process.argv[1] && fileURLToPath(import.meta.url) === process.argv[1]) process.exitCode = main(process.argv.slice(2));
