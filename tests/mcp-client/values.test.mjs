// What an assistant may put in a tool's arguments: no value becomes an
// option word of the command, the URL and paths the command will read are
// judged against the allowed roots, a Git URL that runs a command is
// refused, and the handshake happens once per connection.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, test } from 'node:test';

import { ListRootsRequestSchema, McpError, Sandbox, connect, eventually, tool } from './harness.mjs';

const { InitializeResultSchema } = await import('@modelcontextprotocol/sdk/types.js');

const kLib = 'schema: 1\nmodule:\n  id: lib\nagents:\n  - name: lib-owner\n    role: owner\n    contacts:\n' +
  '      - {intents: ["*"], kind: url, url: "https://lib.example/help"}\n';
const kApp = 'schema: 1\nmodule:\n  id: app\n';

let sb;
before(() => {
  sb = new Sandbox();
  const url = sb.repository('lib', { 'pactmodule.yml': kLib });
  sb.consumer('app', { 'pactmodule.yml': kApp });
  const r = sb.run(['add', url], { dir: 'app' });
  assert.equal(r.code, 0, r.err);
  // A repository outside the allowed roots.
  sb.repository('secret', { 'pactmodule.yml': 'schema: 1\nmodule:\n  id: secret\n' });
});
after(() => sb?.remove());

// Every file below the folder, .git and .modpact included, with its bytes.
function tree(dir) {
  const out = {};
  const walk = (rel) => {
    for (const e of fs.readdirSync(path.join(dir, rel), { withFileTypes: true })) {
      const r = path.join(rel, e.name);
      if (e.isDirectory()) walk(r);
      else out[r] = fs.readFileSync(path.join(dir, r)).toString('base64');
    }
  };
  walk('.');
  return out;
}

const refused = (named) => ({ exitCode: 2, diagnostics: [`${named} must not begin with "-"`] });

test('no string value of a tool argument becomes an option word; nothing runs and nothing changes', async () => {
  const marker = sb.path('ran');
  // Each tool with an option-shaped value in each of its string fields, the
  // other required fields given ordinary values.
  const cases = [
    ['who', { id: '--json' }, 'id'],
    ['who', { intent: '-h' }, 'intent'],
    ['who', { path: '--help' }, 'path'],
    ['show', { id: '--surface' }, 'id'],
    ['status', { ids: ['--insecure-skip-signers'] }, 'ids[0]'],
    ['status', { ids: ['lib', '-v'] }, 'ids[1]'],
    ['validate', { files: ['pactmodule.yml', '--schema-report'] }, 'files[1]'],
    ['fetch', { ids: ['--insecure-skip-signers'] }, 'ids[0]'],
    ['explain', { path: '--help' }, 'path'],
    ['add', { url: '--vendor-path', id: sb.path('src', 'secret'), vendor: 'copy' }, 'url'],
    ['add', { url: `--upload-pack=touch ${marker}` }, 'url'],
    ['add', { url: 'lib', id: '--insecure-skip-signers' }, 'id'],
    ['add', { url: 'lib', path: '-p' }, 'path'],
    ['add', { url: 'lib', track: '--timeout=1ns' }, 'track'],
    ['add', { url: 'lib', wire: ['npm', '--no-refresh'] }, 'wire[1]'],
    ['add', { url: 'lib', vendor: '--yes' }, 'vendor'],
    ['add', { url: 'lib', vendor: 'copy', vendorPath: '--insecure-skip-signers' }, 'vendorPath'],
    ['update', { ids: ['lib', '--insecure-skip-signers'] }, 'ids[1]'],
    ['update', { ids: ['--accept-keys'] }, 'ids[0]'],
    ['set', { id: '--force', ref: 'main' }, 'id'],
    ['set', { id: 'lib', git: '--insecure-skip-signers' }, 'git'],
    ['set', { id: 'lib', ref: '-h' }, 'ref'],
    ['set', { id: 'lib', path: '--force' }, 'path'],
    ['set', { id: 'lib', track: '--dry-run' }, 'track'],
    ['set', { id: 'lib', newId: '--no-vendor' }, 'newId'],
    ['set', { id: 'lib', vendor: '--force' }, 'vendor'],
    ['set', { id: 'lib', vendor: 'copy', vendorPath: '-x' }, 'vendorPath'],
    ['wire', { id: '--no-refresh' }, 'id'],
    ['wire', { id: 'lib', ecosystem: '--help' }, 'ecosystem'],
    ['sync', { target: '--check' }, 'target'],
    ['contact', { id: '--list-drivers', intent: 'question', message: 'hi' }, 'id'],
    ['contact', { id: 'lib', intent: '--dry-run', message: 'hi' }, 'intent'],
  ];
  const c = await connect(sb, ['--allow-write'], { dir: 'app' });
  try {
    await c.client.listTools();
    const before = tree(sb.path('app'));
    for (const [name, args, named] of cases) {
      assert.deepEqual(await tool(c.client, name, args), refused(named), `${name} ${JSON.stringify(args)}`);
    }
    assert.deepEqual(tree(sb.path('app')), before);
    assert.equal(fs.existsSync(marker), false);
    // The message is the command's input, not a word: "-" is a message.
    const r = await tool(c.client, 'contact', { id: 'lib', intent: 'question', message: '--force' });
    assert.equal(r.exitCode, 0, JSON.stringify(r));
  } finally {
    await c.client.close();
  }
});

test('a Git URL that runs a command is refused before git runs', async () => {
  const marker = sb.path('ran-ext');
  const c = await connect(sb, ['--allow-write', '--any-root'], { dir: 'app' });
  try {
    await c.client.listTools();
    const before = tree(sb.path('app'));
    for (const [url, transport] of [[`ext::sh -c touch% ${marker}`, 'ext'], ['fd::0', 'fd']]) {
      assert.deepEqual(await tool(c.client, 'add', { url }), {
        exitCode: 2,
        diagnostics: [`git URL ${JSON.stringify(url)} uses the ${transport}:: transport, which modpact does not allow`],
      });
      assert.deepEqual(await tool(c.client, 'set', { id: 'lib', git: url }), {
        exitCode: 2,
        diagnostics: [`git URL ${JSON.stringify(url)} uses the ${transport}:: transport, which modpact does not allow`],
      });
    }
    assert.deepEqual(tree(sb.path('app')), before);
    assert.equal(fs.existsSync(marker), false);
  } finally {
    await c.client.close();
  }
});

test('a second initialize is refused with -32600 and the first parameters stay', async () => {
  let asked = 0;
  const c = await connect(sb, [], {
    dir: 'app',
    capabilities: { roots: { listChanged: true } },
    setup: (client) =>
      client.setRequestHandler(ListRootsRequestSchema, async () => {
        asked++;
        return { roots: [] };
      }),
  });
  try {
    await c.client.listTools();
    assert.ok(await eventually(() => asked === 1));
    // A repeat that declares no roots and another protocol version.
    await assert.rejects(
      c.client.request(
        { method: 'initialize', params: { protocolVersion: '2024-11-05', capabilities: {}, clientInfo: { name: 'again', version: '2' } } },
        InitializeResultSchema,
      ),
      (e) => e instanceof McpError && e.code === -32600,
    );
    // The roots capability of the first handshake still counts.
    await c.client.sendRootsListChanged();
    assert.ok(await eventually(() => asked === 2));
    assert.equal((await tool(c.client, 'validate', {})).exitCode, 0);
  } finally {
    await c.client.close();
  }
});
