// Calls at the same time on one connection: eight status calls on eight
// roots answered while a slow call still runs, two adds on one root that
// both land in the lock, a roots refresh among running calls; a cancelled
// call whose child process group goes; and the end of the connection with
// a call still running.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import { after, before, test } from 'node:test';

import { ListRootsRequestSchema, Sandbox, alive, children, connect, eventually, tool } from './harness.mjs';

const kModule = (id) => `schema: 1\nmodule:\n  id: ${id}\n  description: The ${id} module\n`;
const kApp = 'schema: 1\nmodule:\n  id: app\n';

let sb;
let env;
const realGit = execFileSync('sh', ['-c', 'command -v git'], { encoding: 'utf8' }).trim();

before(() => {
  sb = new Sandbox();
  const urls = {};
  for (const name of ['dep', 'slow', 'beta', 'gamma']) urls[name] = sb.repository(name, { 'pactmodule.yml': kModule(name) });
  // Eight roots that each lock dep, and one that locks slow.
  sb.consumer('r0', { 'pactmodule.yml': kApp });
  assert.equal(sb.run(['add', urls.dep], { dir: 'r0' }).code, 0);
  for (let i = 1; i < 8; i++) fs.cpSync(sb.path('r0'), sb.path(`r${i}`), { recursive: true });
  sb.consumer('slowroot', { 'pactmodule.yml': kApp });
  assert.equal(sb.run(['add', urls.slow], { dir: 'slowroot' }).code, 0);
  fs.rmSync(sb.path('slowroot', '.modpact', 'cache'), { recursive: true, force: true });
  sb.consumer('pair', { 'pactmodule.yml': kApp });
  sb.urls = urls;
  // The server's git: every run that names the slow repository records its
  // pid and sleeps in its place; every other run is the real git.
  sb.write('bin/git',
    `#!/bin/sh\ncase "$*" in *slow.git*) echo $$ >> "${sb.path('slow.pids')}"; exec sleep 300;; esac\nexec "${realGit}" "$@"\n`, 0o755);
  env = { PATH: `${sb.path('bin')}:${process.env.PATH}` };
});
after(() => sb?.remove());

// The pid of the next slow git run, once it has written it.
async function slowPid(seen) {
  let pid;
  assert.ok(await eventually(() => {
    const pids = sb.exists('slow.pids') ? sb.read('slow.pids').split('\n').filter(Boolean).map(Number) : [];
    pid = pids[seen];
    return pid !== undefined;
  }), 'the slow git never started');
  return pid;
}

// The processes of the process group.
function group(pgid) {
  return fs.readdirSync('/proc').filter((e) => /^\d+$/.test(e)).filter((e) => {
    try {
      const stat = fs.readFileSync(`/proc/${e}/stat`, 'utf8');
      return Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[2]) === pgid;
    } catch {
      return false;
    }
  });
}

test('eight calls in flight beside a slow one; two adds on one root; a roots refresh; cancellation', async () => {
  let asked = 0;
  const c = await connect(sb, ['--allow-write', '--roots', sb.dir], {
    env,
    capabilities: { roots: { listChanged: true } },
    setup: (client) =>
      client.setRequestHandler(ListRootsRequestSchema, async () => {
        asked++;
        return { roots: [{ uri: `file://${sb.path('pair')}` }] };
      }),
  });
  try {
    await c.client.listTools();
    // The slow call: fetch runs git on the slow repository.
    const abort = new AbortController();
    let slowSettled = false;
    const slow = tool(c.client, 'fetch', { root: sb.path('slowroot') }, { signal: abort.signal }).finally(() => {
      slowSettled = true;
    });
    slow.catch(() => {});
    const pid = await slowPid(0);
    assert.ok(alive(pid));

    // Eight offline status calls on eight roots, all sent before the first
    // answer, each matched to its own root; a refresh of the client roots
    // sent among them.
    const calls = [];
    for (let i = 0; i < 8; i++) calls.push(tool(c.client, 'status', { root: sb.path(`r${i}`), offline: true }));
    await c.client.sendRootsListChanged();
    const results = await Promise.all(calls);
    const alone = sb.run(['status', '--offline', '--json'], { dir: 'r0' });
    for (let i = 0; i < 8; i++) {
      assert.equal(results[i].exitCode, alone.code, JSON.stringify(results[i]));
      assert.deepEqual(results[i].data, JSON.parse(alone.out.replaceAll(sb.path('r0'), sb.path(`r${i}`))));
    }
    // The fast ones did not wait for the slow one.
    assert.equal(slowSettled, false);
    assert.ok(alive(pid));
    assert.ok(await eventually(() => asked === 2), `roots/list asked ${asked} times`);

    // Two adds on one root at the same time: both end up in the lock.
    const [beta, gamma] = await Promise.all([
      tool(c.client, 'add', { root: sb.path('pair'), url: sb.urls.beta }),
      tool(c.client, 'add', { root: sb.path('pair'), url: sb.urls.gamma }),
    ]);
    assert.equal(beta.exitCode, 0, JSON.stringify(beta));
    assert.equal(gamma.exitCode, 0, JSON.stringify(gamma));
    const lock = sb.read('pair/pactmodule.lock');
    assert.match(lock, /^ {4}beta:$/m);
    assert.match(lock, /^ {4}gamma:$/m);
    const manifest = sb.read('pair/pactmodule.yml');
    assert.match(manifest, /id: beta/);
    assert.match(manifest, /id: gamma/);
    assert.equal(sb.run(['validate'], { dir: 'pair' }).code, 0);

    // The client gives up on the slow call: its git's process group goes,
    // and the next call works.
    assert.equal(slowSettled, false);
    abort.abort('enough');
    await assert.rejects(slow);
    assert.ok(await eventually(() => !alive(pid) && group(pid).length === 0), `pid ${pid} still runs`);
    assert.equal((await tool(c.client, 'status', { root: sb.path('r3'), offline: true })).exitCode, alone.code);
    assert.equal((await tool(c.client, 'usage')).exitCode, 0);
  } finally {
    await c.client.close();
  }
  assert.deepEqual(await c.exited, { code: 0, signal: null });
});

test('the end: the client closes while a call runs; the server exits 0 and leaves no child', async () => {
  const c = await connect(sb, ['--any-root'], { env });
  await c.client.listTools();
  const seen = sb.exists('slow.pids') ? sb.read('slow.pids').split('\n').filter(Boolean).length : 0;
  const slow = tool(c.client, 'fetch', { root: sb.path('slowroot') });
  slow.catch(() => {});
  const pid = await slowPid(seen);
  assert.ok(alive(pid));
  assert.ok(children(c.pid).length > 0);
  const server = c.pid;
  await c.client.close();
  assert.deepEqual(await c.exited, { code: 0, signal: null });
  // The call ended with the connection: an error result that the server
  // wrote as it went, or no answer at all.
  const last = await slow.then((r) => r, (e) => e);
  if (!(last instanceof Error)) assert.notEqual(last.exitCode, 0);
  assert.equal(alive(pid), false);
  assert.deepEqual(group(pid), []);
  assert.equal(alive(server), false);
  assert.equal(c.stderr(), 'effective roots: any (--any-root)\n');
});
