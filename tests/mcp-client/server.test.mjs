// The server as the reference client sees it: the handshake, the tool lists
// against their golden file, the resources, arguments outside the schemas,
// unknown tools and resources, and the end of the connection.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, test } from 'node:test';

import { CallToolResultSchema, McpError, Sandbox, connect, here, tool } from './harness.mjs';

const golden = JSON.parse(fs.readFileSync(path.join(here, 'tools.golden.json'), 'utf8'));

const kLib = 'schema: 1\nmodule:\n  id: lib\n  description: Parsing helpers\nagents:\n' +
  '  - name: lib-owner\n    role: owner\n    contacts:\n      - {intents: ["*"], kind: url, url: "https://lib.example/help"}\n';
const kApp = '# the app\nschema: 1\nmodule:\n  id: app\n  description: Consumer app\n';

// A consumer with one dependency added from a bare repository over file://
// and its roster synced, as a user leaves it.
function consumer() {
  const sb = new Sandbox();
  const url = sb.repository('lib', { 'pactmodule.yml': kLib });
  sb.consumer('app', { 'pactmodule.yml': kApp });
  for (const args of [['add', url], ['sync']]) {
    const r = sb.run(args, { dir: 'app' });
    assert.equal(r.code, 0, `${args[0]}: ${r.err}`);
  }
  return sb;
}

const sandboxes = [];
after(() => sandboxes.forEach((sb) => sb.remove()));
function sandbox() {
  const sb = consumer();
  sandboxes.push(sb);
  return sb;
}

// Every file below the folder (outside .git) with its bytes.
function tree(dir) {
  const out = {};
  const walk = (rel) => {
    for (const e of fs.readdirSync(path.join(dir, rel), { withFileTypes: true })) {
      const r = path.join(rel, e.name);
      if (e.name === '.git') continue;
      if (e.isDirectory()) walk(r);
      else out[r] = fs.readFileSync(path.join(dir, r), 'utf8');
    }
  };
  walk('.');
  return out;
}

test('the handshake: name, version, instructions and capabilities', async () => {
  const sb = sandbox();
  const usage = sb.run(['usage'], { dir: 'app' });
  assert.equal(usage.code, 0);
  const version = sb.run(['version'], { dir: 'app' });
  assert.equal(version.code, 0, version.err);
  const built = /^modpact (\S+) \(/.exec(version.out)?.[1];
  assert.ok(built, version.out);
  const c = await connect(sb, [], { dir: 'app' });
  try {
    assert.deepEqual(c.client.getServerVersion(), { name: 'modpact', version: built });
    assert.equal(c.client.getInstructions(), `${usage.out}effective roots: .`);
    assert.deepEqual(c.client.getServerCapabilities(), { resources: { listChanged: true }, tools: { listChanged: true } });
    await c.client.ping();
  } finally {
    await c.client.close();
  }
  assert.deepEqual(await c.exited, { code: 0, signal: null });
  assert.equal(c.stderr(), 'effective roots: .\n');
});

test('tools/list: eight read tools, fourteen with --allow-write, as the golden file has them', async () => {
  const sb = sandbox();
  for (const [args, want] of [[[], golden.slice(0, 8)], [['--allow-write'], golden]]) {
    const c = await connect(sb, args, { dir: 'app' });
    try {
      const { tools } = await c.client.listTools();
      assert.deepEqual(tools, want, `mcp ${args.join(' ')}`);
    } finally {
      await c.client.close();
    }
  }
  assert.equal(golden.length, 14);
});

test('resources: listed in order, read from the startup root', async () => {
  const sb = sandbox();
  const app = sb.path('app');
  const c = await connect(sb, [], { dir: 'app' });
  try {
    const { resources } = await c.client.listResources();
    assert.deepEqual(resources, [
      { uri: 'pactmodule://manifest', name: 'manifest', description: 'Current pactmodule.yml module contract.', mimeType: 'application/yaml' },
      { uri: 'pactmodule://lock', name: 'lock', description: 'Current deterministic pactmodule.lock resolutions.', mimeType: 'application/yaml' },
      { uri: 'pactmodule://roster', name: 'roster', description: 'Freshly rendered modpact AGENTS.md managed block.', mimeType: 'text/markdown' },
      { uri: 'pactmodule://reference', name: 'reference', description: 'Generated normative manifest field reference.', mimeType: 'text/markdown' },
    ]);
    const read = async (uri) => {
      const r = await c.client.readResource({ uri });
      assert.equal(r.contents.length, 1, uri);
      assert.equal(r.contents[0].uri, uri);
      return r.contents[0];
    };
    // The files byte for byte.
    for (const [uri, file] of [['pactmodule://manifest', 'pactmodule.yml'], ['pactmodule://lock', 'pactmodule.lock']]) {
      const item = await read(uri);
      assert.equal(item.mimeType, 'application/yaml');
      assert.equal(item.text, fs.readFileSync(path.join(app, file), 'utf8'));
    }
    // The roster is the block that sync wrote, whole.
    const roster = await read('pactmodule://roster');
    assert.equal(roster.mimeType, 'text/markdown');
    const agents = fs.readFileSync(path.join(app, 'AGENTS.md'), 'utf8');
    assert.ok(agents.includes(roster.text), `${roster.text}\nnot in\n${agents}`);
    assert.match(roster.text, /lib-owner/);
    // The reference is the whole built-in field reference.
    const reference = await read('pactmodule://reference');
    assert.equal(reference.mimeType, 'text/markdown');
    assert.equal(reference.text, fs.readFileSync(path.join(here, '..', '..', 'internal', 'cli', 'reference.md'), 'utf8'));

    // The cached manifest of the locked dependency gone: the roster names the cure.
    fs.rmSync(path.join(app, '.modpact', 'cache'), { recursive: true, force: true });
    await assert.rejects(read('pactmodule://roster'), (e) => {
      assert.ok(e instanceof McpError);
      assert.match(e.message, /read roster: .*; run modpact fetch$/);
      return true;
    });
    // Without a manifest: the platform's not-found error.
    fs.rmSync(path.join(app, 'pactmodule.yml'));
    await assert.rejects(read('pactmodule://manifest'), (e) => {
      assert.ok(e.message.endsWith('read manifest: open pactmodule.yml: no such file or directory'), e.message);
      return true;
    });
    await assert.rejects(read('pactmodule://nothing'), (e) => {
      assert.equal(e.code, -32002);
      return true;
    });
  } finally {
    await c.client.close();
  }
  assert.deepEqual(await c.exited, { code: 0, signal: null });
});

test('arguments outside the schema: refused by validation, no command runs', async () => {
  const sb = sandbox();
  const app = sb.path('app');
  fs.rmSync(path.join(app, 'AGENTS.md'));
  const before = tree(app);
  const c = await connect(sb, ['--allow-write'], { dir: 'app' });
  try {
    await c.client.listTools();
    const cases = [
      ['an extra property', 'sync', { check: true, extra: 1 }],
      ['a wrong type', 'sync', { target: 7 }],
      ['a list of strings with a number', 'fetch', { ids: ['lib', 1] }],
      ['a list given as a string', 'validate', { files: 'pactmodule.yml' }],
      ['a missing required field', 'add', { id: 'x' }],
      ['a missing required field of contact', 'contact', { id: 'lib', intent: 'question' }],
      ['review as a string', 'update', { review: 'yes' }],
      ['arguments that are not an object', 'wire', ['lib']],
    ];
    for (const [what, name, args] of cases) {
      const r = await c.client.request({ method: 'tools/call', params: { name, arguments: args } }, CallToolResultSchema);
      assert.equal(r.isError, true, what);
      assert.equal(r.content.length, 1, what);
      assert.ok(r.content[0].text.startsWith('validating "arguments": '), `${what}: ${r.content[0].text}`);
      assert.equal(r.structuredContent, undefined, what);
    }
    // Nothing ran: no roster written, no dependency touched.
    assert.deepEqual(tree(app), before);

    // A tool the server does not offer: an error answer, not a result.
    for (const name of ['nope', 'remove']) {
      await assert.rejects(
        c.client.request({ method: 'tools/call', params: { name, arguments: {} } }, CallToolResultSchema),
        (e) => {
          assert.equal(e.code, -32602, name);
          return true;
        },
      );
    }
    // The server still answers after every refusal.
    assert.equal((await tool(c.client, 'usage')).exitCode, 0);
  } finally {
    await c.client.close();
  }
  assert.deepEqual(await c.exited, { code: 0, signal: null });
});

test('without --allow-write no write tool is offered and show --surface is refused', async () => {
  const sb = sandbox();
  const app = sb.path('app');
  const before = tree(app);
  const c = await connect(sb, [], { dir: 'app' });
  try {
    await c.client.listTools();
    for (const name of ['add', 'sync', 'contact']) {
      await assert.rejects(c.client.request({ method: 'tools/call', params: { name, arguments: { url: 'x' } } }, CallToolResultSchema));
    }
    assert.deepEqual(await tool(c.client, 'show', { id: 'lib', surface: true }), {
      exitCode: 2,
      diagnostics: ['show --surface records the surface in pactmodule.lock; start the server with --allow-write'],
    });
  } finally {
    await c.client.close();
  }
  assert.deepEqual(tree(app), before);
});
