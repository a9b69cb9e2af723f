// The same host as an ES module.
import focustap, { start, FocustapError, type FocustapErrorCode, type Focustap } from 'focustap';

const code: FocustapErrorCode = 'START';
const ft: Focustap = await start({ binary: focustap.defaultBinary() });
ft.once('restart', () => console.log('restarted'));
const error = new FocustapError('x', code);
console.log(error.code, (await ft.front({ timeoutMs: Infinity })).ax);
for await (const tap of ft.taps()) console.log(tap.key);
await ft.close();
// @ts-expect-error: code is read-only
error.code = 'CLOSED';
