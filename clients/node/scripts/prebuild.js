// Runs before `npm pack`: copies the helper built in this repository (or the one FOCUSTAP_BINARY
// names) into prebuilds/<platform>-<arch>/, where the client looks for it.
'use strict';
const fs = require('fs');
const path = require('path');

const source = process.env.FOCUSTAP_BINARY || path.join(__dirname, '..', '..', '..', 'build', 'focustap');
if (!fs.existsSync(source)) {
  console.error(`prebuild: no helper at ${source}; build it first (cmake --build build) or set FOCUSTAP_BINARY`);
  process.exit(1);
}
const dir = path.join(__dirname, '..', 'prebuilds', `${process.platform}-${process.arch}`);
fs.mkdirSync(dir, { recursive: true });
fs.copyFileSync(source, path.join(dir, 'focustap'));
fs.chmodSync(path.join(dir, 'focustap'), 0o755);
console.error(`prebuild: ${source} -> ${path.relative(process.cwd(), dir)}/focustap`);
