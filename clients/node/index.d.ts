import { EventEmitter } from 'events';

export type ModifierKey = 'cmd' | 'ctrl' | 'opt' | 'shift';
export declare const KEYS: readonly ModifierKey[];

/** The focus context. A key the helper could not fill is absent; none is ever null. */
export interface Snapshot {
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

export interface TapEvent {
  key: ModifierKey;
  /** The focus context at the moment of the tap. */
  front: Snapshot;
}

export interface StartOptions {
  /** Path of the helper; by default the one in this package's prebuilds/<platform>-<arch>/. */
  binary?: string;
  env?: NodeJS.ProcessEnv;
  /** Start the helper again, with backoff, when it dies. Default true. */
  restart?: boolean;
  /** How long to wait for the ready line. Default 10000. */
  startTimeoutMs?: number;
}

export declare class FocustapError extends Error {
  readonly code: 'START' | 'EXITED' | 'TIMEOUT' | 'CLOSED' | 'BAD_LINE';
}

export interface Focustap extends EventEmitter {
  /** Accessibility as the helper's ready line reported it. */
  readonly ax: boolean;
  /** The helper's process id while it runs. */
  readonly pid: number | undefined;
  /** Watches one modifier key for double taps; null watches none. */
  watch(key: ModifierKey | null): void;
  /** The focus context now. */
  front(options?: { timeoutMs?: number }): Promise<Snapshot>;
  /** Asks for the accessibility permission. */
  prompt(): void;
  taps(): AsyncGenerator<TapEvent, void, undefined>;
  /** Ends the helper by closing its input and waits for it to exit. */
  close(options?: { timeoutMs?: number }): Promise<void>;

  on(event: 'tap', listener: (event: TapEvent) => void): this;
  on(event: 'restart', listener: () => void): this;
  on(event: 'exit', listener: (code: number | null, signal: NodeJS.Signals | null) => void): this;
  on(event: 'error', listener: (error: FocustapError) => void): this;
}

export declare function start(options?: StartOptions): Promise<Focustap>;
export declare function defaultBinary(): string;

declare const focustap: {
  start: typeof start;
  defaultBinary: typeof defaultBinary;
  FocustapError: typeof FocustapError;
  KEYS: typeof KEYS;
};
export default focustap;
