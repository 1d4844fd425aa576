// What the client tests share: a sandbox folder with its own home and Git
// configuration, real Git repositories in it, and a connection of the
// reference client to the built "modpact mcp" over its standard input and
// output, with the server's standard error collected.
import { execFileSync, spawnSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { isDeepStrictEqual } from 'node:util';

let sdk;
try {
  sdk = {
    ...(await import('@modelcontextprotocol/sdk/client/index.js')),
    ...(await import('@modelcontextprotocol/sdk/client/stdio.js')),
    ...(await import('@modelcontextprotocol/sdk/types.js')),
  };
} catch (e) {
  console.error(`the MCP client SDK is missing: run npm ci in tests/mcp-client (scripts/test does): ${e.message}`);
  process.exit(1);
}
export const { Client, StdioClientTransport, McpError, CallToolResultSchema, ListRootsRequestSchema } = sdk;

export const binary = process.env.MODPACT_BINARY;
if (!binary) {
  console.error('MODPACT_BINARY names no program: the tests run from ctest');
  process.exit(1);
}
export const here = path.dirname(fileURLToPath(import.meta.url));

// One temporary folder, removed at the end; HOME and Git's global
// configuration point into it, and no system configuration is read.
export class Sandbox {
  constructor() {
    this.dir = fs.realpathSync(fs.mkdtempSync(path.join(os.tmpdir(), 'modpact-mcp-client-')));
    this.home = path.join(this.dir, 'home');
    fs.mkdirSync(this.home);
    fs.writeFileSync(
      path.join(this.home, '.gitconfig'),
      '[init]\n\tdefaultBranch = main\n[protocol "file"]\n\tallow = always\n' +
        '[user]\n\tname = Test Author\n\temail = author@example.com\n',
    );
    this.env = {
      ...process.env,
      HOME: this.home,
      GIT_CONFIG_GLOBAL: path.join(this.home, '.gitconfig'),
      GIT_CONFIG_NOSYSTEM: '1',
      SSL_CERT_FILE: '',
    };
  }

  path(...parts) {
    return path.join(this.dir, ...parts);
  }

  write(rel, text, mode = 0o644) {
    const p = this.path(rel);
    fs.mkdirSync(path.dirname(p), { recursive: true });
    fs.writeFileSync(p, text, { mode });
    return p;
  }

  read(rel) {
    return fs.readFileSync(this.path(rel), 'utf8');
  }

  exists(rel) {
    return fs.existsSync(this.path(rel));
  }

  git(dir, ...args) {
    return execFileSync('git', args, { cwd: path.resolve(this.dir, dir), env: this.env, encoding: 'utf8' });
  }

  // A Git repository at dir holding the files, committed, pushed to a bare
  // repository beside the others under "remotes"; its file:// URL.
  repository(name, files) {
    const work = this.path('src', name);
    fs.mkdirSync(work, { recursive: true });
    this.git('.', 'init', '-q', work);
    for (const [rel, text] of Object.entries(files)) this.write(path.join('src', name, rel), text);
    this.git(work, 'add', '.');
    this.git(work, 'commit', '-q', '-m', `${name}`);
    const bare = this.path('remotes', `${name}.git`);
    this.git('.', 'clone', '-q', '--bare', work, bare);
    return `file://${bare}`;
  }

  // A consumer repository with the files, committed.
  consumer(dir, files) {
    this.git('.', 'init', '-q', this.path(dir));
    for (const [rel, text] of Object.entries(files)) this.write(path.join(dir, rel), text);
    this.git(dir, 'add', '.');
    this.git(dir, 'commit', '-q', '-m', 'consumer');
  }

  // Runs modpact as a user would, in a folder of the sandbox.
  run(args, { dir = '.', input, env = {} } = {}) {
    const r = spawnSync(binary, args, {
      cwd: path.resolve(this.dir, dir),
      env: { ...this.env, ...env },
      encoding: 'utf8',
      input: input ?? '',
    });
    if (r.error || r.status === null) throw new Error(`modpact ${args.join(' ')} did not run to its end: ${r.error ?? r.signal}`);
    return { code: r.status, out: r.stdout, err: r.stderr };
  }

  remove() {
    fs.rmSync(this.dir, { recursive: true, force: true });
  }
}

// A connection of the reference client to "modpact mcp ARGS" started in the
// folder dir of the sandbox. capabilities are the client's; the server's
// standard error collects in stderr(), its exit in exited.
export async function connect(sb, args = [], { dir = '.', capabilities = {}, env = {}, setup } = {}) {
  const transport = new StdioClientTransport({
    command: binary,
    args: ['mcp', ...args],
    cwd: sb.path(dir),
    env: { ...sb.env, ...env },
    stderr: 'pipe',
  });
  let errText = '';
  const waiters = [];
  transport.stderr.on('data', (chunk) => {
    errText += chunk.toString('utf8');
    for (const w of waiters.splice(0)) w();
  });
  const client = new Client({ name: 'modpact-tests', version: '1.0.0' }, { capabilities });
  if (setup) setup(client);
  await client.connect(transport);
  // The transport forgets its process once it ends; the exit status is
  // kept here from the start.
  const child = transport._process;
  const exited = new Promise((resolve) => child.once('exit', (code, signal) => resolve({ code, signal })));
  return {
    client,
    transport,
    pid: transport.pid,
    exited,
    stderr: () => errText,
    // Resolves once standard error holds the text (or fails after wait ms).
    async stderrHas(text, wait = 60000) {
      const end = Date.now() + wait;
      while (!errText.includes(text)) {
        if (Date.now() > end) throw new Error(`standard error never held ${JSON.stringify(text)}: ${errText}`);
        await new Promise((resolve) => {
          waiters.push(resolve);
          setTimeout(resolve, 200).unref();
        });
      }
    },
  };
}

// The structured result of a tool call through the client, which checks it
// against the tool's output schema (listTools must have run), with the
// checks every result must pass: one text content of the same JSON, and the
// error flag exactly when the exit code is not 0.
export async function tool(client, name, args = {}, options = {}) {
  const r = await client.callTool({ name, arguments: args }, CallToolResultSchema, { timeout: 120000, ...options });
  if (!r.structuredContent) throw new Error(`${name}: no structured content: ${JSON.stringify(r)}`);
  if (r.content.length !== 1 || r.content[0].type !== 'text' || !isDeepStrictEqual(JSON.parse(r.content[0].text), r.structuredContent)) {
    throw new Error(`${name}: the text content is not the structured content: ${JSON.stringify(r)}`);
  }
  if (r.isError !== (r.structuredContent.exitCode !== 0)) {
    throw new Error(`${name}: the error flag does not follow the exit code: ${JSON.stringify(r)}`);
  }
  return r.structuredContent;
}

// Whether a process of the pid still runs (a zombie does not count).
export function alive(pid) {
  try {
    const stat = fs.readFileSync(`/proc/${pid}/stat`, 'utf8');
    return stat.slice(stat.lastIndexOf(')') + 2, stat.lastIndexOf(')') + 3) !== 'Z';
  } catch {
    return false;
  }
}

// The pids of the processes whose parent is pid.
export function children(pid) {
  const out = [];
  for (const entry of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = fs.readFileSync(`/proc/${entry}/stat`, 'utf8');
      const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
      if (Number(fields[1]) === pid) out.push(Number(entry));
    } catch {
      // gone meanwhile
    }
  }
  return out;
}

// Polls until check() holds, for at most wait ms; whether it held.
export async function eventually(check, wait = 60000, every = 50) {
  const end = Date.now() + wait;
  for (;;) {
    if (await check()) return true;
    if (Date.now() > end) return false;
    await new Promise((resolve) => setTimeout(resolve, every));
  }
}

export function refusal(p, allowed) {
  return `root outside allowed roots: ${p}; allowed: ${allowed}; start the server with --roots or --any-root to widen`;
}
