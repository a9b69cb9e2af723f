#!/usr/bin/env node
// `npx focustap --check` and friends: runs this platform's helper with the arguments given.
'use strict';
const { spawnSync } = require('child_process');
const { defaultBinary } = require('..');

const binary = defaultBinary();
if (!binary) {
  console.error(`focustap: no helper for ${process.platform}-${process.arch} ` +
    `(@focustap/${process.platform}-${process.arch} is not installed)`);
  process.exit(1);
}
const run = spawnSync(binary, process.argv.slice(2), { stdio: 'inherit' });
if (run.error) {
  console.error(`focustap: cannot run ${binary}: ${run.error.message}`);
  process.exit(1);
}
if (run.signal) process.kill(process.pid, run.signal);
process.exit(run.status ?? 1);
