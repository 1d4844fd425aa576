// The client's roots as the reference client announces them: listed at the
// start, replaced on roots/list_changed, kept when the client answers with
// an error, and never asked of a client that did not declare them.
import assert from 'node:assert/strict';
import { after, test } from 'node:test';

import { ListRootsRequestSchema, McpError, Sandbox, connect, eventually, refusal, tool } from './harness.mjs';

const kModule = (id) =>
  `schema: 1\nmodule:\n  id: ${id}\nagents:\n  - name: ${id}-owner\n    role: owner\n    contacts:\n` +
  '      - {intents: ["*"], kind: url, url: "https://help.example/"}\n';

const sb = new Sandbox();
for (const dir of ['repo', 'proj', 'lib%', 'late']) sb.write(`${dir}/pactmodule.yml`, kModule(dir === 'lib%' ? 'lib' : dir));
after(() => sb.remove());

const code = async (client, root) => (await tool(client, 'who', { root })).exitCode;

test('client roots: file roots taken, others ignored with a line, replaced on list_changed, kept on an error', async () => {
  let roots = [
    { uri: `file://${sb.path('proj')}`, name: 'project' },
    { uri: `FILE://localhost${sb.path('lib%25')}` },
    { uri: 'mem:/scratch' },
    { uri: `file://elsewhere${sb.path('late')}` },
  ];
  let failing = false;
  let asked = 0;
  const c = await connect(sb, [], {
    dir: 'repo',
    capabilities: { roots: { listChanged: true } },
    setup: (client) =>
      client.setRequestHandler(ListRootsRequestSchema, async () => {
        asked++;
        if (failing) throw new McpError(-32603, 'no roots today');
        return { roots };
      }),
  });
  try {
    await c.client.listTools();
    // The initialized notification brought the first list.
    await c.stderrHas('mcp: ignored non-file client root mem:/scratch\n');
    await c.stderrHas(`mcp: ignored non-file client root file://elsewhere${sb.path('late')}\n`);
    assert.ok(await eventually(async () => (await code(c.client, sb.path('proj'))) === 0));
    assert.equal(asked, 1);
    assert.equal(await code(c.client, sb.path('lib%')), 0);
    assert.equal(await code(c.client, ''), 0);
    const allowed = `., ${sb.path('proj')}, ${sb.path('lib%')}`;
    assert.deepEqual(await tool(c.client, 'who', { root: sb.path('late') }), {
      exitCode: 2,
      diagnostics: [refusal(sb.path('late'), allowed)],
    });
    // A path argument is judged against the same roots.
    assert.equal((await tool(c.client, 'validate', { root: sb.path('proj'), files: [sb.path('lib%', 'pactmodule.yml')] })).exitCode, 0);
    assert.deepEqual(await tool(c.client, 'validate', { root: sb.path('proj'), files: ['../late/pactmodule.yml'] }), {
      exitCode: 2,
      diagnostics: [refusal(sb.path('late', 'pactmodule.yml'), allowed)],
    });

    // A new list replaces the old one whole.
    roots = [{ uri: `file://${sb.path('late')}` }];
    await c.client.sendRootsListChanged();
    assert.ok(await eventually(async () => (await code(c.client, sb.path('late'))) === 0));
    assert.equal(await code(c.client, sb.path('proj')), 2);
    assert.equal(asked, 2);

    // An error answer keeps the list the server has.
    failing = true;
    await c.client.sendRootsListChanged();
    await c.stderrHas('mcp: client roots unavailable: roots/list: ');
    assert.match(c.stderr(), /mcp: client roots unavailable: roots\/list: .*no roots today \(-32603\)\n/);
    assert.equal(asked, 3);
    assert.equal(await code(c.client, sb.path('late')), 0);
    assert.equal(await code(c.client, sb.path('proj')), 2);
  } finally {
    await c.client.close();
  }
  assert.deepEqual(await c.exited, { code: 0, signal: null });
  assert.ok(c.stderr().startsWith('effective roots: .\n'), c.stderr());
});

test('a client without the roots capability is never asked', async () => {
  let requests = 0;
  const c = await connect(sb, [], {
    dir: 'repo',
    setup: (client) => {
      client.fallbackRequestHandler = async () => {
        requests++;
        return {};
      };
    },
  });
  try {
    await c.client.listTools();
    // The notification a declaring client would send: still no question.
    await c.transport.send({ jsonrpc: '2.0', method: 'notifications/roots/list_changed' });
    assert.equal(await code(c.client, ''), 0);
    assert.deepEqual(await tool(c.client, 'who', { root: sb.path('proj') }), {
      exitCode: 2,
      diagnostics: [refusal(sb.path('proj'), '.')],
    });
    await new Promise((resolve) => setTimeout(resolve, 500));
  } finally {
    await c.client.close();
  }
  assert.deepEqual(await c.exited, { code: 0, signal: null });
  assert.equal(requests, 0);
  assert.equal(c.stderr(), 'effective roots: .\n');
});
