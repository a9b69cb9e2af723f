// A client for the focustap helper: starts it, waits for its ready line, matches snapshot replies
// to requests by id, reports double taps, restarts a helper that was ready and then died, and
// stops it by closing its input. No dependencies beyond Node.js itself.
'use strict';
const { spawn } = require('child_process');
const { EventEmitter } = require('events');
const path = require('path');

const KEYS = Object.freeze(['cmd', 'ctrl', 'opt', 'shift']);
const MAX_BACKOFF_MS = 5000;
const STEADY_MS = 10000; // a helper that ran this long resets the backoff
const MAX_LINE = 64 << 20; // the longest line kept from the helper, in bytes (its own input bound)
const MAX_STDERR = 4096; // what the START error quotes of the helper's standard error
const MAX_TIMER_MS = 2 ** 31 - 1; // Node's timers fire at once for anything longer

class FocustapError extends Error {
  constructor(message, code) {
    super(message);
    this.name = 'FocustapError';
    this.code = code; // 'START' | 'EXITED' | 'TIMEOUT' | 'CLOSED' | 'BAD_LINE'
  }
}

// A timer for any duration: none for Infinity (no deadline), at most ~24.8 days otherwise.
function deadline(ms, fn) {
  if (ms === Infinity) return null;
  return setTimeout(fn, Math.min(MAX_TIMER_MS, Math.max(0, Number(ms) || 0)));
}

// Inside an Electron application the package lies in app.asar, from which nothing can be
// executed; packagers put unpacked files beside it, in app.asar.unpacked.
function unpacked(file) {
  return file.replace(/([\\/])app\.asar([\\/])/, '$1app.asar.unpacked$2');
}

const PLATFORM_PACKAGE = `@focustap/${process.platform}-${process.arch}`;

// The helper: $FOCUSTAP_BINARY, else the one in this platform's package (an optional dependency
// of this one, which npm installs only where it fits); undefined when there is none.
function defaultBinary() {
  if (process.env.FOCUSTAP_BINARY) return process.env.FOCUSTAP_BINARY;
  let manifest;
  try {
    manifest = require.resolve(`${PLATFORM_PACKAGE}/package.json`);
  } catch {
    return undefined;
  }
  const name = process.platform === 'win32' ? 'focustap.exe' : 'focustap';
  return unpacked(path.join(path.dirname(manifest), 'bin', name));
}

// Splits the helper's output into lines, without keeping more than MAX_LINE bytes of one.
class LineSplitter {
  constructor(onLine, onOverlong) {
    this._onLine = onLine;
    this._onOverlong = onOverlong;
    this._parts = [];
    this._size = 0;
    this._skipping = false; // inside a line longer than MAX_LINE
  }

  push(chunk) {
    let start = 0;
    for (let nl = chunk.indexOf(10); nl !== -1; nl = chunk.indexOf(10, start)) {
      const piece = chunk.subarray(start, nl);
      const parts = this._parts;
      const size = this._size + piece.length;
      const skipping = this._skipping;
      this._parts = [];
      this._size = 0;
      this._skipping = false;
      start = nl + 1;
      if (skipping) continue;
      if (size > MAX_LINE) {
        this._onOverlong();
        continue;
      }
      parts.push(piece);
      this._onLine(Buffer.concat(parts, size).toString('utf8'));
    }
    if (start >= chunk.length || this._skipping) return;
    const rest = chunk.subarray(start);
    if (this._size + rest.length > MAX_LINE) {
      this._parts = [];
      this._size = 0;
      this._skipping = true;
      this._onOverlong();
    } else {
      this._parts.push(rest);
      this._size += rest.length;
    }
  }
}

function parseObject(line) {
  try {
    const message = JSON.parse(line);
    return message && typeof message === 'object' && !Array.isArray(message) ? message : undefined;
  } catch {
    return undefined;
  }
}

class Focustap extends EventEmitter {
  constructor(options) {
    super();
    this._binary = options.binary || defaultBinary();
    this._env = options.env || process.env;
    this._restart = options.restart !== false;
    this._startTimeoutMs = options.startTimeoutMs ?? 10000;
    this._child = null;
    this._ready = false;
    this._ax = false;
    this._watched = null;
    this._nextId = 1;
    this._pending = new Map(); // id -> { resolve, reject, timer }
    this._queue = []; // lines written while no helper is ready
    this._closing = false;
    this._closed = null; // resolves when close() is done
    this._failures = 0;
    this._restartTimer = null;
    this._gone = null; // why requests fail at once: the helper exited and restart is off
    this._tapEnds = new Set(); // ends each open taps() iterator
  }

  get ax() {
    return this._ax;
  }

  get pid() {
    return this._child ? this._child.pid : undefined;
  }

  // Watches one modifier key for double taps; null (or anything else) watches none.
  watch(key) {
    this._watched = KEYS.includes(key) ? key : null;
    this._send({ watch: this._watched || '' });
  }

  // The focus context now. Rejects after timeoutMs (Infinity: never), or when the helper exits or
  // the client is closed first.
  front({ timeoutMs = 5000 } = {}) {
    if (this._closing) return Promise.reject(new FocustapError('focustap is closed', 'CLOSED'));
    if (this._gone) return Promise.reject(this._gone);
    const id = this._nextId++;
    return new Promise((resolve, reject) => {
      const timer = deadline(timeoutMs, () => {
        this._pending.delete(id);
        reject(new FocustapError(`no snapshot within ${timeoutMs} ms`, 'TIMEOUT'));
      });
      this._pending.set(id, { resolve, reject, timer });
      this._send({ front: id });
    });
  }

  // Asks for the accessibility permission (the system prompt on macOS).
  prompt() {
    this._send({ prompt: 'ax' });
  }

  // Tap events as an async iterator, for `for await (const tap of focustap.taps())`. Taps are
  // kept from this call on; the loop ends when the client is closed.
  taps() {
    const buffered = [];
    const waiters = [];
    let done = this._closing;
    const onTap = (event) => {
      if (waiters.length) waiters.shift()({ value: event, done: false });
      else buffered.push(event);
    };
    const end = () => {
      if (done) return;
      done = true;
      this.off('tap', onTap);
      this._tapEnds.delete(end);
      for (const waiter of waiters.splice(0)) waiter({ value: undefined, done: true });
    };
    if (!done) {
      this.on('tap', onTap);
      this._tapEnds.add(end);
    }
    return {
      next() {
        if (buffered.length) return Promise.resolve({ value: buffered.shift(), done: false });
        if (done) return Promise.resolve({ value: undefined, done: true });
        return new Promise((resolve) => waiters.push(resolve));
      },
      return() {
        end();
        buffered.length = 0;
        return Promise.resolve({ value: undefined, done: true });
      },
      [Symbol.asyncIterator]() {
        return this;
      },
    };
  }

  // Ends the helper by closing its input, and waits for it to exit (killing it after timeoutMs).
  close({ timeoutMs = 5000 } = {}) {
    if (this._closed) return this._closed;
    this._closing = true;
    clearTimeout(this._restartTimer);
    this._failAll(new FocustapError('focustap was closed', 'CLOSED'));
    this._queue = [];
    for (const end of [...this._tapEnds]) end();
    const child = this._child;
    this._closed = new Promise((resolve) => {
      if (!child || child.exitCode !== null || child.signalCode !== null) return resolve();
      const kill = deadline(timeoutMs, () => child.kill('SIGKILL'));
      child.once('exit', () => {
        clearTimeout(kill);
        resolve();
      });
      child.stdin.end();
    });
    return this._closed;
  }

  // Starts one helper. Resolves on its ready line; otherwise rejects with a START error once
  // nothing of it runs any more, quoting what it wrote to standard error.
  _launch() {
    return new Promise((resolve, reject) => {
      if (!this._binary) {
        reject(new FocustapError(`no focustap helper for ${process.platform}-${process.arch}: ` +
          `${PLATFORM_PACKAGE} is not installed (npm installs it with focustap where it fits); ` +
          'pass start({binary}) or set FOCUSTAP_BINARY', 'START'));
        return;
      }
      let child;
      try {
        child = spawn(this._binary, [], { stdio: ['pipe', 'pipe', 'pipe'], env: this._env, windowsHide: true });
      } catch (error) {
        reject(new FocustapError(`cannot start ${this._binary}: ${error.message}`, 'START'));
        return;
      }
      this._child = child;
      this._ready = false;
      const startedAt = Date.now();
      let ready = false;
      let settled = false;
      let failure = null; // why the start failed, once it has
      let exit = null;
      const stderr = [];
      let stderrSize = 0;

      const settle = (error) => {
        if (settled) return;
        settled = true;
        clearTimeout(timer);
        if (!error) return resolve();
        if (this._child === child) this._child = null;
        const text = Buffer.concat(stderr).toString('utf8').trim();
        reject(new FocustapError(text ? `${error}: ${text}` : error, 'START'));
      };
      const timer = deadline(this._startTimeoutMs, () => {
        failure = `no ready line from ${this._binary} within ${this._startTimeoutMs} ms`;
        child.kill('SIGKILL');
        // A process it left behind must not hold the pipes open: 'close' comes once it is gone.
        child.stdout.destroy();
        child.stderr.destroy();
      });

      child.stdin.on('error', () => {}); // a helper that died: its exit says so
      child.stderr.on('data', (data) => {
        if (ready || stderrSize >= MAX_STDERR) return; // read on, kept no more
        const kept = data.subarray(0, MAX_STDERR - stderrSize);
        stderr.push(kept);
        stderrSize += kept.length;
      });
      child.on('error', (error) => {
        // Without a pid the process never ran; otherwise its exit follows and says why.
        if (child.pid === undefined) settle(`cannot start ${this._binary}: ${error.message}`);
      });
      const lines = new LineSplitter(
        (line) => {
          if (this._child !== child) return;
          if (ready) return this._onLine(line);
          const message = parseObject(line);
          if (!message || message.ready !== true) {
            this._warn(new FocustapError(`a line before the ready line: ${line.slice(0, 200)}`, 'BAD_LINE'));
            return;
          }
          ready = this._ready = true;
          this._ax = message.ax === true;
          const queued = this._queue;
          this._queue = [];
          for (const l of queued) child.stdin.write(l);
          settle();
        },
        () => this._warn(new FocustapError(`a line of more than ${MAX_LINE} bytes from the helper was skipped`, 'BAD_LINE')),
      );
      child.stdout.on('data', (chunk) => lines.push(chunk));
      child.on('exit', (code, signal) => {
        exit = signal ? `signal ${signal}` : `status ${code}`;
        if (!ready || this._child !== child) return; // a start that failed: 'close' reports it
        this._child = null;
        this._ready = false;
        const exited = new FocustapError(`the focustap helper exited (${exit})`, 'EXITED');
        this._failAll(exited);
        if (!this._closing && !this._restart) this._gone = exited; // no helper will come again
        this.emit('exit', code, signal);
        if (this._closing || !this._restart) return;
        this._failures = Date.now() - startedAt >= STEADY_MS ? 0 : this._failures + 1;
        this._scheduleRestart();
      });
      child.on('close', () => {
        if (!ready) settle(failure || `the focustap helper exited before it was ready (${exit})`);
      });
    });
  }

  _scheduleRestart() {
    const delay = Math.min(MAX_BACKOFF_MS, 100 * 2 ** Math.max(0, this._failures - 1));
    this._restartTimer = setTimeout(() => {
      this._restartTimer = null;
      if (this._closing) return;
      this._launch().then(
        () => {
          if (this._closing) return;
          if (this._watched) this._send({ watch: this._watched });
          this.emit('restart');
        },
        (error) => {
          if (this._closing) return;
          this._warn(error);
          this._failures += 1;
          this._scheduleRestart();
        },
      );
    }, delay);
  }

  _onLine(line) {
    const message = parseObject(line);
    if (!message) {
      this._warn(new FocustapError(`a line from the helper is no JSON object: ${line.slice(0, 200)}`, 'BAD_LINE'));
    } else if (typeof message.tap === 'string' && message.front && typeof message.front === 'object') {
      this.emit('tap', { key: message.tap, front: message.front });
    } else if ('id' in message && message.front && typeof message.front === 'object') {
      const request = this._pending.get(message.id);
      if (!request) return; // timed out meanwhile
      this._pending.delete(message.id);
      clearTimeout(request.timer);
      request.resolve(message.front);
    } else {
      this._warn(new FocustapError(`an unknown message from the helper: ${line.slice(0, 200)}`, 'BAD_LINE'));
    }
  }

  _send(command) {
    const line = JSON.stringify(command) + '\n';
    if (this._child && this._ready) this._child.stdin.write(line);
    else if (!this._closing) this._queue.push(line);
  }

  _failAll(error) {
    for (const { reject, timer } of this._pending.values()) {
      clearTimeout(timer);
      reject(error);
    }
    this._pending.clear();
    this._queue = this._queue.filter((l) => !l.startsWith('{"front":'));
  }

  // Errors are reported only to a listener: an EventEmitter without one would throw.
  _warn(error) {
    if (this.listenerCount('error') > 0) this.emit('error', error);
  }
}

// Starts the helper; resolves once its ready line has arrived. A start that fails leaves nothing
// running and starts nothing again.
async function start(options = {}) {
  const focustap = new Focustap(options);
  await focustap._launch();
  return focustap;
}

module.exports = { start, defaultBinary, FocustapError, KEYS };
