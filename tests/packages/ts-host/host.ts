// A host written in TypeScript, compiled as CommonJS with the settings `tsc --init` gives (strict).
import focustap = require('focustap');

async function main(): Promise<focustap.Snapshot> {
  const ft = await focustap.start({ startTimeoutMs: Infinity, env: process.env, binary: undefined });
  ft.watch('cmd');
  const onTap = (event: focustap.TapEvent): void => console.log(event.key, event.front.app ?? '');
  ft.on('tap', onTap);
  ft.once('exit', (code, signal) => console.log(code ?? signal));
  ft.on('error', (error) => console.log(error.code === 'BAD_LINE'));
  ft.off('tap', onTap);
  for await (const tap of ft.taps()) console.log(tap.front.title?.length);
  try {
    return await ft.front({ timeoutMs: 2000 });
  } catch (e) {
    if (e instanceof focustap.FocustapError && (e.code === 'TIMEOUT' || e.code === 'EXITED')) throw e;
    throw new focustap.FocustapError(String(e), 'START');
  } finally {
    await ft.close();
  }
}

// What the declarations must refuse.
// @ts-expect-error: no such event
focustap.start().then((ft) => ft.on('taps', () => {}));
// @ts-expect-error: a tap listener gets a TapEvent
focustap.start().then((ft) => ft.on('tap', (n: number) => n));
// @ts-expect-error: no such error code
new focustap.FocustapError('x', 'NOPE');
// @ts-expect-error: not a modifier key
focustap.start().then((ft) => ft.watch('alt'));
const binary: string | undefined = focustap.defaultBinary();
console.log(binary, focustap.KEYS.length);
main().catch((e: unknown) => console.error(e));
