// Runs against the installed package (`npm install focustap`) and the helper its platform package
// carries, on the desktop the environment names. FOCUSTAP_TEST_PID is the process in front.
'use strict';
const test = require('node:test');
const assert = require('node:assert');
const { execFileSync, spawnSync } = require('child_process');
const fs = require('fs');
const os = require('os');
const path = require('path');
const focustap = require('focustap');

const frontPid = Number(process.env.FOCUSTAP_TEST_PID);
const tmp = fs.mkdtempSync(path.join(os.tmpdir(), 'focustap-node-'));

// A stand-in helper: a shell script that notes each start of it in <name>.starts.
function fake(name, ...lines) {
  const file = path.join(tmp, name);
  fs.writeFileSync(file, ['#!/bin/sh', `echo $$ >> '${file}.starts'`, ...lines].join('\n') + '\n', { mode: 0o755 });
  return file;
}

function starts(file) {
  return fs.existsSync(`${file}.starts`) ? fs.readFileSync(`${file}.starts`, 'utf8').split('\n').filter(Boolean).map(Number) : [];
}

function alive(pid) {
  try {
    process.kill(pid, 0);
  } catch {
    return false;
  }
  // A zombie is gone in all but name.
  return !/\) Z /.test(fs.readFileSync(`/proc/${pid}/stat`, 'utf8'));
}

test('the package carries the helper and both module kinds', async () => {
  const binary = focustap.defaultBinary();
  assert.match(binary, /node_modules[\\/]@focustap[\\/]linux-x64[\\/]bin[\\/]focustap$/);
  fs.accessSync(binary, fs.constants.X_OK);
  const esm = await import('focustap');
  assert.strictEqual(esm.start, focustap.start);
  assert.strictEqual(esm.default, focustap);
  assert.deepStrictEqual([...focustap.KEYS], ['cmd', 'ctrl', 'opt', 'shift']);
});

test('inside an Electron archive, the helper is taken from app.asar.unpacked', () => {
  // The package as a packager lays it out: the modules in app.asar, the helper unpacked beside.
  const modules = path.dirname(path.dirname(require.resolve('focustap/package.json')));
  for (const archive of ['app.asar', 'app.asar.unpacked']) {
    fs.cpSync(modules, path.join(tmp, 'resources', archive, 'node_modules'), { recursive: true });
  }
  const client = path.join(tmp, 'resources', 'app.asar', 'node_modules', 'focustap');
  const out = execFileSync(process.execPath, ['-p', `require(${JSON.stringify(client)}).defaultBinary()`],
    { encoding: 'utf8', env: { ...process.env, FOCUSTAP_BINARY: '' } });
  assert.strictEqual(out.trim(), path.join(tmp, 'resources', 'app.asar.unpacked', 'node_modules', '@focustap', 'linux-x64', 'bin', 'focustap'));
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

test('a snapshot that does not come in time rejects; timeoutMs: Infinity waits', async () => {
  const ft = await focustap.start();
  try {
    process.kill(ft.pid, 'SIGSTOP');
    await assert.rejects(ft.front({ timeoutMs: 200 }), { code: 'TIMEOUT' });
    let settled = false;
    const waiting = ft.front({ timeoutMs: Infinity }).finally(() => (settled = true));
    // An overflowing timer would fire after 1 ms, before this one.
    await new Promise((resolve) => setTimeout(resolve, 50));
    assert.strictEqual(settled, false);
    process.kill(ft.pid, 'SIGCONT');
    assert.strictEqual((await waiting).pid, frontPid);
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
  assert.strictEqual(alive(pid), false);
  await assert.rejects(ft.front(), { code: 'CLOSED' });
});

test('bad lines are errors, never crashes; taps() outlives them and ends on close', async () => {
  const big = 'x'.repeat(70000);
  const helper = fake('bad-lines',
    'echo \'{"ready":true,"ax":false}\'',
    'read request',
    'echo \'not json\'',
    'echo \'[1,2]\'',
    'echo \'{"what":1}\'',
    // One line longer than any the client keeps, then the reply.
    'head -c 70000000 /dev/zero | tr "\\0" a; echo',
    `echo '{"tap":"cmd","front":{"ax":false,"title":"${big}"}}'`,
    'echo \'{"id":1,"front":{"ax":false}}\'',
    'cat >/dev/null');
  const ft = await focustap.start({ binary: helper });
  const errors = [];
  ft.on('error', (e) => errors.push(e.code));
  const taps = [];
  const loop = (async () => {
    for await (const tap of ft.taps()) taps.push(tap);
  })();
  assert.deepStrictEqual(await ft.front(), { ax: false });
  await ft.close();
  await loop; // ends, and without an exception
  assert.deepStrictEqual(errors, ['BAD_LINE', 'BAD_LINE', 'BAD_LINE', 'BAD_LINE']);
  assert.strictEqual(taps.length, 1);
  assert.strictEqual(taps[0].front.title, big);
});

test('without restart, a helper that died fails requests at once', async () => {
  const helper = fake('dies', 'echo \'{"ready":true,"ax":false}\'', 'exit 3');
  const ft = await focustap.start({ binary: helper, restart: false });
  try {
    for (let i = 0; i < 2; i++) await assert.rejects(ft.front({ timeoutMs: Infinity }), { code: 'EXITED', message: /status 3/ });
    assert.strictEqual(starts(helper).length, 1);
  } finally {
    await ft.close();
  }
});

// Each start that fails runs in a Node process of its own, which must end by itself: a client
// that kept a timer or a helper would hold it open.
const failures = [
  { name: 'a helper that never gets ready', script: ['exec cat >/dev/null'], timeout: 300,
    message: /no ready line from .* within 300 ms/ },
  { name: 'a helper that dies as the loader does', timeout: 10000,
    script: ['echo "focustap: error while loading shared libraries: libatspi.so.0: cannot open shared object file" >&2', 'exit 127'],
    message: /exited before it was ready \(status 127\): focustap: error while loading shared libraries: libatspi\.so\.0/ },
  { name: 'a helper that writes much to standard error and hangs', timeout: 300,
    script: ['head -c 100000 /dev/zero | tr "\\0" e >&2', 'exec cat >/dev/null'],
    message: /within 300 ms: e{4096}$/ },
  { name: 'a binary that does not exist', binary: path.join(tmp, 'missing'), timeout: 10000,
    message: /cannot start .*missing: spawn .* ENOENT/ },
  { name: 'a spawn that throws at once (ENOTDIR)', binary: '/etc/passwd/focustap', timeout: 10000,
    message: /cannot start \/etc\/passwd\/focustap: spawn ENOTDIR/ },
];
for (const c of failures) {
  test(`a start that fails leaves nothing running: ${c.name}`, () => {
    const binary = c.binary || fake(c.name.replace(/\W+/g, '-'), ...c.script);
    const program = `require('focustap').start({ binary: ${JSON.stringify(binary)}, startTimeoutMs: ${c.timeout} })
      .then(() => console.log('started'), (e) => console.log(JSON.stringify({ code: e.code, message: e.message })));`;
    const run = spawnSync(process.execPath, ['-e', program], { encoding: 'utf8', timeout: 60000 });
    assert.strictEqual(run.status, 0, `the host did not exit by itself: ${run.stderr}`);
    const error = JSON.parse(run.stdout);
    assert.strictEqual(error.code, 'START');
    assert.match(error.message, c.message);
    const pids = starts(binary);
    assert.strictEqual(pids.length, c.script ? 1 : 0, 'started once, never again');
    assert.deepStrictEqual(pids.filter(alive), []);
  });
}

test('npx focustap runs the helper', () => {
  const out = execFileSync('npx', ['--no-install', 'focustap', '--version'], { encoding: 'utf8' });
  assert.match(out, /^focustap \d+\.\d+\.\d+\n$/);
});
