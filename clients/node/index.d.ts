/// <reference types="node" />
import { EventEmitter } from 'events';

declare namespace focustap {
  type ModifierKey = 'cmd' | 'ctrl' | 'opt' | 'shift';

  /** The focus context. A key the helper could not fill is absent; none is ever null. */
  interface Snapshot {
    /** Whether the helper may read other applications' accessibility trees. */
    ax: boolean;
    app?: string;
    bundle?: string;
    pid?: number;
    window?: number;
    title?: string;
    document?: string;
    selection?: string;
    url?: string;
  }

  interface TapEvent {
    key: ModifierKey;
    /** The focus context at the moment of the tap. */
    front: Snapshot;
  }

  interface StartOptions {
    /** Path of the helper; by default $FOCUSTAP_BINARY, else the one in @focustap/<platform>-<arch>. */
    binary?: string | undefined;
    /** The helper's environment; by default this process's. */
    env?: NodeJS.ProcessEnv | undefined;
    /** Start a helper that was ready and then died again, with backoff. Default true. */
    restart?: boolean | undefined;
    /** How long to wait for the ready line, in ms; Infinity waits without a deadline. Default 10000. */
    startTimeoutMs?: number | undefined;
  }

  interface TimeoutOptions {
    /** In ms; Infinity waits without a deadline. Default 5000. */
    timeoutMs?: number | undefined;
  }

  /**
   * START: the helper did not get ready (the message quotes its standard error); EXITED: it died
   * with the request pending; TIMEOUT: no answer in time; CLOSED: the client was closed;
   * BAD_LINE: a line from the helper not understood (reported as an 'error' event only).
   */
  type FocustapErrorCode = 'START' | 'EXITED' | 'TIMEOUT' | 'CLOSED' | 'BAD_LINE';

  class FocustapError extends Error {
    constructor(message: string, code: FocustapErrorCode);
    readonly code: FocustapErrorCode;
  }

  interface FocustapEvents {
    tap: [event: TapEvent];
    restart: [];
    exit: [code: number | null, signal: NodeJS.Signals | null];
    error: [error: FocustapError];
  }

  interface Focustap extends EventEmitter {
    /** Accessibility as the helper's ready line reported it. */
    readonly ax: boolean;
    /** The helper's process id while it runs. */
    readonly pid: number | undefined;
    /** Watches one modifier key for double taps; null watches none. */
    watch(key: ModifierKey | null): void;
    /** The focus context now. */
    front(options?: TimeoutOptions): Promise<Snapshot>;
    /** Asks for the accessibility permission. */
    prompt(): void;
    /** Tap events from this call on; the loop ends when the client is closed. */
    taps(): AsyncIterableIterator<TapEvent>;
    /** Ends the helper by closing its input and waits for it to exit. */
    close(options?: TimeoutOptions): Promise<void>;

    on<E extends keyof FocustapEvents>(event: E, listener: (...args: FocustapEvents[E]) => void): this;
    once<E extends keyof FocustapEvents>(event: E, listener: (...args: FocustapEvents[E]) => void): this;
    off<E extends keyof FocustapEvents>(event: E, listener: (...args: FocustapEvents[E]) => void): this;
    addListener<E extends keyof FocustapEvents>(event: E, listener: (...args: FocustapEvents[E]) => void): this;
    removeListener<E extends keyof FocustapEvents>(event: E, listener: (...args: FocustapEvents[E]) => void): this;
  }

  const KEYS: readonly ModifierKey[];
  /** Starts the helper; resolves on its ready line. A failed start leaves nothing running. */
  function start(options?: StartOptions): Promise<Focustap>;
  /** The helper start() uses when no binary is given, or undefined when there is none. */
  function defaultBinary(): string | undefined;
}

export = focustap;
