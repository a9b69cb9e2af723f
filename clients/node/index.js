// A client for the focustap helper: starts it, waits for its ready line, matches snapshot replies
// to requests by id, reports double taps, restarts the helper when it dies, and stops it by
// closing its input. No dependencies beyond Node.js itself.
'use strict';
const { spawn } = require('child_process');
const { EventEmitter, on } = require('events');
const path = require('path');
const readline = require('readline');

const KEYS = ['cmd', 'ctrl', 'opt', 'shift'];
const MAX_BACKOFF_MS = 5000;
const STEADY_MS = 10000; // a helper that ran this long resets the backoff

class FocustapError extends Error {
  constructor(message, code) {
    super(message);
    this.name = 'FocustapError';
    this.code = code; // 'START' | 'EXITED' | 'TIMEOUT' | 'CLOSED' | 'BAD_LINE'
  }
}

// The helper that ships in this package, for this platform and architecture.
function defaultBinary() {
  const file = path.join(__dirname, 'prebuilds', `${process.platform}-${process.arch}`, 'focustap');
  // Inside an Electron application the package lies in app.asar, from which nothing can be
  // executed; packagers put unpacked files beside it, in app.asar.unpacked.
  return file.replace(/([\\/])app\.asar([\\/])/, '$1app.asar.unpacked$2');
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
    this._readyWaiters = [];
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

  // The focus context now. Rejects after timeoutMs, or when the helper exits or is closed first.
  front({ timeoutMs = 5000 } = {}) {
    if (this._closing) return Promise.reject(new FocustapError('focustap is closed', 'CLOSED'));
    const id = this._nextId++;
    return new Promise((resolve, reject) => {
      const timer = setTimeout(() => {
        this._pending.delete(id);
        reject(new FocustapError(`no snapshot within ${timeoutMs} ms`, 'TIMEOUT'));
      }, timeoutMs);
      this._pending.set(id, { resolve, reject, timer });
      this._send({ front: id });
    });
  }

  // Asks for the accessibility permission (the system prompt on macOS).
  prompt() {
    this._send({ prompt: 'ax' });
  }

  // Tap events as an async iterator, for `for await (const tap of focustap.taps())`.
  async *taps() {
    for await (const [event] of on(this, 'tap')) yield event;
  }

  // Ends the helper by closing its input, and waits for it to exit.
  close({ timeoutMs = 5000 } = {}) {
    if (this._closed) return this._closed;
    this._closing = true;
    clearTimeout(this._restartTimer);
    this._failAll(new FocustapError('focustap was closed', 'CLOSED'));
    const child = this._child;
    this._closed = new Promise((resolve) => {
      if (!child) return resolve();
      const kill = setTimeout(() => child.kill('SIGKILL'), timeoutMs);
      child.once('exit', () => {
        clearTimeout(kill);
        resolve();
      });
      child.stdin.end();
    });
    return this._closed;
  }

  _launch() {
    return new Promise((resolve, reject) => {
      let settled = false;
      const settle = (error) => {
        if (settled) return;
        settled = true;
        clearTimeout(timer);
        if (error) reject(error);
        else resolve(this);
      };
      const timer = setTimeout(() => {
        settle(new FocustapError(`no ready line within ${this._startTimeoutMs} ms`, 'START'));
        if (child.exitCode === null) child.kill('SIGKILL');
      }, this._startTimeoutMs);
      const child = spawn(this._binary, [], { stdio: ['pipe', 'pipe', 'ignore'], env: this._env });
      this._child = child;
      this._ready = false;
      const startedAt = Date.now();
      child.stdin.on('error', () => {}); // a helper that died: its exit says so
      child.on('error', (error) => {
        if (this._child === child) this._child = null;
        settle(new FocustapError(`cannot start ${this._binary}: ${error.message}`, 'START'));
      });
      readline.createInterface({ input: child.stdout }).on('line', (line) => {
        if (this._child !== child) return;
        const first = !this._ready;
        this._onLine(line);
        if (first && this._ready) settle();
      });
      child.on('exit', (code, signal) => {
        if (this._child !== child) return;
        this._child = null;
        this._ready = false;
        const why = signal ? `signal ${signal}` : `status ${code}`;
        this._failAll(new FocustapError(`the focustap helper exited (${why})`, 'EXITED'));
        this.emit('exit', code, signal);
        if (!settled) {
          settle(new FocustapError(`the focustap helper exited before it was ready (${why})`, 'START'));
          return;
        }
        if (this._closing || !this._restart) return;
        this._failures = Date.now() - startedAt >= STEADY_MS ? 0 : this._failures + 1;
        const delay = Math.min(MAX_BACKOFF_MS, 100 * 2 ** Math.max(0, this._failures - 1));
        this._restartTimer = setTimeout(() => this._relaunch(), delay);
      });
    });
  }

  _relaunch() {
    if (this._closing) return;
    this._launch().then(
      () => {
        if (this._watched) this._send({ watch: this._watched });
        this.emit('restart');
      },
      (error) => {
        this._warn(error);
        if (this._closing) return;
        this._failures += 1;
        const delay = Math.min(MAX_BACKOFF_MS, 100 * 2 ** (this._failures - 1));
        this._restartTimer = setTimeout(() => this._relaunch(), delay);
      },
    );
  }

  _onLine(line) {
    let message;
    try {
      message = JSON.parse(line);
    } catch {
      message = undefined;
    }
    if (!message || typeof message !== 'object' || Array.isArray(message)) {
      this._warn(new FocustapError(`a line from the helper is no JSON object: ${line.slice(0, 200)}`, 'BAD_LINE'));
      return;
    }
    if (!this._ready && message.ready === true) {
      this._ready = true;
      this._ax = message.ax === true;
      const queued = this._queue;
      this._queue = [];
      for (const l of queued) this._child.stdin.write(l);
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
    else this._queue.push(line);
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

// Starts the helper; resolves once its ready line has arrived.
async function start(options = {}) {
  const focustap = new Focustap(options);
  await focustap._launch();
  return focustap;
}

module.exports = { start, defaultBinary, FocustapError, KEYS };
