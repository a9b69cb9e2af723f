// Runs against the installed package (`npm install focustap-<version>.tgz`) and its bundled
// helper, on the desktop the environment names. FOCUSTAP_TEST_PID is the process in front.
'use strict';
const test = require('node:test');
const assert = require('node:assert');
const fs = require('fs');
const os = require('os');
const path = require('path');
const focustap = require('focustap');

const frontPid = Number(process.env.FOCUSTAP_TEST_PID);

test('the package carries the helper and both module kinds', async () => {
  assert.ok(fs.existsSync(focustap.defaultBinary()), focustap.defaultBinary());
  const esm = await import('focustap');
  assert.strictEqual(esm.start, focustap.start);
  assert.deepStrictEqual([...focustap.KEYS], ['cmd', 'ctrl', 'opt', 'shift']);
});

test('ready, then concurrent snapshots each answered by its own id', async () => {
  const ft = await focustap.start();
  try {
    assert.strictEqual(typeof ft.ax, 'boolean');
    ft.watch('cmd');
    const snapshots = await Promise.all(Array.from({ length: 20 }, () => ft.front()));
    for (const s of snapshots) assert.strictEqual(s.pid, frontPid);
  } finally {
    await ft.close();
  }
});

test('a snapshot that does not come in time rejects, and the next one still works', async () => {
  const ft = await focustap.start();
  try {
    process.kill(ft.pid, 'SIGSTOP');
    await assert.rejects(ft.front({ timeoutMs: 200 }), { code: 'TIMEOUT' });
    process.kill(ft.pid, 'SIGCONT');
    assert.strictEqual((await ft.front()).pid, frontPid);
  } finally {
    await ft.close();
  }
});

test('a helper killed mid-request: the request rejects, the helper is restarted', async () => {
  const ft = await focustap.start();
  try {
    ft.watch('shift');
    const first = ft.pid;
    process.kill(first, 'SIGSTOP');
    const pending = ft.front({ timeoutMs: 10000 });
    const restarted = new Promise((resolve) => ft.once('restart', resolve));
    process.kill(first, 'SIGKILL');
    await assert.rejects(pending, { code: 'EXITED' });
    await restarted;
    assert.notStrictEqual(ft.pid, first);
    assert.strictEqual((await ft.front()).pid, frontPid);
  } finally {
    await ft.close();
  }
});

test('close ends the helper; later requests reject', async () => {
  const ft = await focustap.start();
  const pid = ft.pid;
  const exited = new Promise((resolve) => ft.once('exit', (code) => resolve(code)));
  await ft.close();
  assert.strictEqual(await exited, 0);
  assert.throws(() => process.kill(pid, 0));
  await assert.rejects(ft.front(), { code: 'CLOSED' });
});

test('bad lines from a helper are errors, never crashes', async () => {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'focustap-'));
  const fake = path.join(dir, 'fake-helper');
  fs.writeFileSync(fake, [
    '#!/bin/sh',
    'echo \'{"ready":true,"ax":false}\'',
    'read request',
    'echo \'not json\'',
    'echo \'[1,2]\'',
    'echo \'{"id":1,"front":{"ax":false}}\'',
    'cat >/dev/null',
  ].join('\n') + '\n', { mode: 0o755 });
  const ft = await focustap.start({ binary: fake });
  const errors = [];
  ft.on('error', (e) => errors.push(e.code));
  assert.deepStrictEqual(await ft.front(), { ax: false });
  await ft.close();
  assert.deepStrictEqual(errors, ['BAD_LINE', 'BAD_LINE']);
});

test('a binary that cannot start rejects start', async () => {
  await assert.rejects(focustap.start({ binary: '/nonexistent/focustap' }), { code: 'START' });
});
