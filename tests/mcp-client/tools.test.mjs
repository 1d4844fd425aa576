// Tool calls through the reference client on real repositories: a
// dependency served as a bare repository over file://, added, wired, synced,
// fetched, shown and checked through the server, each result compared with
// what the same command prints when a user runs it.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, test } from 'node:test';

import { Sandbox, connect, refusal, tool } from './harness.mjs';

const kAcme = `schema: 1
module:
  id: acme
  description: Parsing helpers
  surface: api
  exports:
    - {ecosystem: cargo, name: acme}
agents:
  - name: acme-owner
    role: owner
    contacts:
      - {intents: [change], kind: slack, channel: parsers}
      - {intents: ["*"], kind: exec, command: [notify]}
`;
const kApp = '# the app\nschema: 1\nmodule:\n  id: app # ours\n';
const kCargo = '[package]\nname = "app"\nversion = "0.1.0"\nedition = "2021"\n\n[dependencies]\n';

let sb;
let url;
let c;
before(async () => {
  sb = new Sandbox();
  url = sb.repository('acme', { 'pactmodule.yml': kAcme, 'api/parse.h': 'int parse(void);\n', 'src/parse.c': 'int parse(void) { return 0; }\n' });
  sb.consumer('app', { 'pactmodule.yml': kApp, 'Cargo.toml': kCargo, 'src/main.rs': 'fn main() {}\n' });
  // A twin that the same commands run in as a user runs them.
  sb.consumer('twin', { 'pactmodule.yml': kApp, 'Cargo.toml': kCargo, 'src/main.rs': 'fn main() {}\n' });
  // The contact plug-in of the "slack" kind: it keeps its request.
  sb.write('bin/modpact-contact-slack',
    `#!/bin/sh\ncat > "${sb.path('contact-request.json')}"\nprintf '{"id":"7","state":"sent"}\\n'\n`, 0o755);
  // The bare repositories are an allowed root: local Git URLs are judged
  // like any other path.
  c = await connect(sb, ['--allow-write', '--roots', sb.path('remotes')], { dir: 'app', env: { PATH: `${sb.path('bin')}:${process.env.PATH}` } });
  await c.client.listTools();
});
after(async () => {
  await c?.client.close();
  sb?.remove();
});

// The lines of a command's output as the server splits them.
const lines = (text) => (text.replace(/[\r\n]+$/, '') === '' ? [] : text.replace(/[\r\n]+$/, '').split(/\r?\n/));

// The same command in the twin: its JSON document (read tools) or its
// records (write tools), its diagnostics and its exit code.
function twin(args, { json = false, input } = {}) {
  const r = sb.run(args, { dir: 'twin', input });
  const out = { exitCode: r.code };
  if (json && r.out.trim() !== '') out.data = JSON.parse(r.out);
  else if (lines(r.out).length) out.records = lines(r.out);
  if (lines(r.err).length) out.diagnostics = lines(r.err);
  return out;
}

// A result with the twin's folder named as the app's.
const asApp = (v) => JSON.parse(JSON.stringify(v).replaceAll(sb.path('twin'), sb.path('app')));

test('the write tools: add, wire, sync, update and set on a dependency reached by file://', async () => {
  // A local repository outside the allowed roots, as a file:// URL or a
  // path: refused, nothing cloned.
  const allowed = `., ${sb.path('remotes')}`;
  for (const [outside, named] of [
    [`file://${sb.path('src', 'acme')}`, sb.path('src', 'acme')],
    [`FILE://${sb.path('remotes', '..', 'src', 'acme')}`, sb.path('src', 'acme')],
    ['../src/acme', sb.path('src', 'acme')],
  ]) {
    assert.deepEqual(await tool(c.client, 'add', { url: outside }), { exitCode: 2, diagnostics: [refusal(named, allowed)] });
  }
  assert.equal(sb.exists('app/pactmodule.lock'), false);

  const added = await tool(c.client, 'add', { url, wire: ['cargo'] });
  assert.equal(added.exitCode, 0, JSON.stringify(added));
  assert.equal(added.data, undefined);
  assert.deepEqual(added, asApp(twin(['add', url, '--wire', 'cargo'])));
  const lock = sb.read('app/pactmodule.lock');
  assert.match(lock, /acme:\n\s+git: file:\/\//);
  assert.equal(lock, sb.read('twin/pactmodule.lock'));
  assert.match(sb.read('app/Cargo.toml'), /^acme = /m);
  assert.equal(sb.read('app/Cargo.toml'), sb.read('twin/Cargo.toml'));

  // wire: the entries already stand, so it repairs nothing; records and
  // diagnostics as the command prints them.
  const wired = await tool(c.client, 'wire', { id: 'acme', ecosystem: 'cargo' });
  assert.equal(wired.exitCode, 0, JSON.stringify(wired));
  assert.deepEqual(wired, asApp(twin(['wire', 'acme', '--ecosystem', 'cargo'])));

  // sync writes the roster; the roster resource is the block it wrote.
  const synced = await tool(c.client, 'sync', {});
  assert.equal(synced.exitCode, 0, JSON.stringify(synced));
  assert.deepEqual(synced, asApp(twin(['sync'])));
  const roster = await c.client.readResource({ uri: 'pactmodule://roster' });
  assert.ok(sb.read('app/AGENTS.md').includes(roster.contents[0].text));
  assert.match(roster.contents[0].text, /acme-owner/);
  assert.deepEqual(await tool(c.client, 'sync', { check: true }), asApp(twin(['sync', '--check'])));

  // update: nothing has moved, so check mode finds no update; after a new
  // commit of the dependency it reports one, and update locks it, as the
  // command does in the twin.
  assert.deepEqual(await tool(c.client, 'update', { check: true }), asApp(twin(['update', '--check'])));
  sb.write('src/acme/src/more.c', 'int more(void) { return 1; }\n');
  sb.git('src/acme', 'add', '.');
  sb.git('src/acme', 'commit', '-q', '-m', 'more');
  sb.git('src/acme', 'push', '-q', sb.path('remotes', 'acme.git'), 'HEAD');
  const pending = await tool(c.client, 'update', { check: true });
  assert.equal(pending.exitCode, 1, JSON.stringify(pending));
  assert.deepEqual(pending, asApp(twin(['update', '--check'])));
  const updated = await tool(c.client, 'update', { ids: ['acme'], review: false });
  assert.equal(updated.exitCode, 0, JSON.stringify(updated));
  assert.deepEqual(updated, asApp(twin(['update', 'acme', '--no-review'])));
  assert.notEqual(sb.read('app/pactmodule.lock'), lock);
  assert.equal(sb.read('app/pactmodule.lock'), sb.read('twin/pactmodule.lock'));

  // set with dryRun: the proposed change as records and diagnostics, no
  // data, and no file written.
  const before = { lock: sb.read('app/pactmodule.lock'), manifest: sb.read('app/pactmodule.yml'), cargo: sb.read('app/Cargo.toml') };
  const proposed = await tool(c.client, 'set', { id: 'acme', track: 'floating', dryRun: true });
  assert.equal(proposed.exitCode, 0, JSON.stringify(proposed));
  assert.equal(proposed.data, undefined);
  assert.ok(proposed.records?.length || proposed.diagnostics?.length, JSON.stringify(proposed));
  assert.deepEqual(proposed, asApp(twin(['set', 'acme', '--track', 'floating', '--dry-run'])));
  assert.deepEqual({ lock: sb.read('app/pactmodule.lock'), manifest: sb.read('app/pactmodule.yml'), cargo: sb.read('app/Cargo.toml') }, before);

  // A value never becomes an option word, not even a help form: refused,
  // and nothing rendered.
  const agents = sb.read('app/AGENTS.md');
  assert.deepEqual(await tool(c.client, 'sync', { target: '--help' }), {
    exitCode: 2,
    diagnostics: ['target must not begin with "-"'],
  });
  assert.equal(sb.read('app/AGENTS.md'), agents);
});

test('the read tools on the added dependency: fetch, show, status, who, validate, doctor', async () => {
  // fetch restores the cache from the lock.
  fs.rmSync(sb.path('app', '.modpact', 'cache'), { recursive: true, force: true });
  fs.rmSync(sb.path('twin', '.modpact', 'cache'), { recursive: true, force: true });
  const fetched = await tool(c.client, 'fetch', { ids: ['acme'] });
  assert.equal(fetched.exitCode, 0, JSON.stringify(fetched));
  assert.deepEqual(fetched, asApp(twin(['fetch', 'acme', '--json'], { json: true })));
  assert.equal(sb.read('app/.modpact/cache/acme/pactmodule.yml'), kAcme);

  const shown = await tool(c.client, 'show', { id: 'acme' });
  assert.equal(shown.exitCode, 0, JSON.stringify(shown));
  assert.deepEqual(shown, asApp(twin(['show', 'acme', '--json'], { json: true })));
  assert.equal(shown.data.module.id, 'acme');

  // show with the surface (a write, allowed here): one JSON document with
  // the surface's files, and its tree recorded in the lock.
  const surface = await tool(c.client, 'show', { id: 'acme', surface: true });
  assert.equal(surface.exitCode, 0, JSON.stringify(surface));
  assert.deepEqual(surface.data.surfaceFiles, ['parse.h']);
  assert.deepEqual(surface, asApp(twin(['show', 'acme', '--surface', '--json'], { json: true })));
  assert.match(sb.read('app/pactmodule.lock'), /surface: /);

  for (const args of [{ ids: ['acme'], offline: true, verbose: true }, { offline: true }, { ids: ['acme'] }]) {
    const words = ['status', ...(args.ids ?? []), ...(args.offline ? ['--offline'] : []), ...(args.verbose ? ['-v'] : []), '--json'];
    const status = await tool(c.client, 'status', args);
    assert.deepEqual(status, asApp(twin(words, { json: true })), words.join(' '));
    assert.equal(status.data[0].id, 'acme');
  }

  const who = await tool(c.client, 'who', { id: 'acme', intent: 'change' });
  assert.equal(who.exitCode, 0, JSON.stringify(who));
  assert.deepEqual(who, asApp(twin(['who', 'acme', '--intent', 'change', '--json'], { json: true })));

  const good = await tool(c.client, 'validate', { files: ['pactmodule.yml', 'pactmodule.lock'] });
  assert.equal(good.exitCode, 0, JSON.stringify(good));
  // The command runs at the accepted root, an absolute path: the files are
  // named by it.
  const goodRun = twin(['validate', 'pactmodule.yml', 'pactmodule.lock', '--json'], { json: true });
  goodRun.data.forEach((row) => (row.path = sb.path('app', row.path)));
  assert.deepEqual(good, goodRun);
  sb.write('app/bad.yml', 'schema: 1\nmodule: {}\n');
  sb.write('twin/bad.yml', 'schema: 1\nmodule: {}\n');
  const bad = await tool(c.client, 'validate', { files: ['bad.yml'] });
  assert.notEqual(bad.exitCode, 0);
  // Its row and its diagnostic name the file by the absolute path.
  const badRun = JSON.stringify(twin(['validate', 'bad.yml', '--json'], { json: true }));
  assert.deepEqual(bad, JSON.parse(badRun.replaceAll('bad.yml', sb.path('app', 'bad.yml'))));
  assert.equal(bad.data[0].valid, false);

  const doctor = await tool(c.client, 'doctor', {});
  assert.deepEqual(doctor, asApp(twin(['doctor', '--json'], { json: true })));

  const explain = await tool(c.client, 'explain', { path: 'module.id' });
  assert.deepEqual(explain, twin(['explain', 'module.id', '--json'], { json: true }));
  assert.equal(explain.data.path, 'module.id');
  for (const prompt of [false, true]) {
    const usage = await tool(c.client, 'usage', { prompt });
    assert.equal(usage.exitCode, 0);
    assert.deepEqual(usage, twin(['usage', ...(prompt ? ['--prompt'] : []), '--json'], { json: true }));
  }
});

test('contact: the message is the command input; an exec contact is refused', async () => {
  const message = 'The parser fails on nested <input> & "quotes".\n';
  const sent = await tool(c.client, 'contact', { id: 'acme', intent: 'change', message });
  assert.equal(sent.exitCode, 0, JSON.stringify(sent));
  assert.deepEqual(sent.records, ['agent="acme-owner" kind=slack id="7" state=sent driver=plugin:modpact-contact-slack']);
  const request = JSON.parse(sb.read('contact-request.json'));
  assert.equal(request.message, message);
  assert.equal(request.intent, 'change');

  const refused = await tool(c.client, 'contact', { id: 'acme', intent: 'question', message });
  assert.deepEqual(refused, {
    exitCode: 1,
    diagnostics: ['contact: exec contact: refused through MCP; run modpact contact from an approved CLI session'],
  });
});
