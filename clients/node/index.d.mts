/// <reference types="node" />
import focustap = require('./index.js');

export type ModifierKey = focustap.ModifierKey;
export type Snapshot = focustap.Snapshot;
export type TapEvent = focustap.TapEvent;
export type StartOptions = focustap.StartOptions;
export type TimeoutOptions = focustap.TimeoutOptions;
export type FocustapErrorCode = focustap.FocustapErrorCode;
export type FocustapEvents = focustap.FocustapEvents;
export type Focustap = focustap.Focustap;
export type FocustapError = focustap.FocustapError;
export declare const FocustapError: typeof focustap.FocustapError;
export declare const KEYS: typeof focustap.KEYS;
export declare const start: typeof focustap.start;
export declare const defaultBinary: typeof focustap.defaultBinary;
export default focustap;
