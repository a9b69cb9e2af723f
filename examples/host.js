#!/usr/bin/env node
// A minimal host, the way an Electron application would start the helper: spawn it, wait for
// its ready line, choose a key, ask for a snapshot by id, match the reply by id, and end the
// helper by closing its input.
//
//   node examples/host.js build/focustap
'use strict';
const { spawn } = require('child_process');
const readline = require('readline');

const helper = spawn(process.argv[2] || 'build/focustap', [], { stdio: ['pipe', 'pipe', 'inherit'] });
const send = (command) => helper.stdin.write(JSON.stringify(command) + '\n');
const pending = new Map(); // request id -> resolve

readline.createInterface({ input: helper.stdout }).on('line', (line) => {
  const message = JSON.parse(line);
  if ('ready' in message) {
    console.log('ready; accessibility:', message.ax);
    send({ watch: 'cmd' });
    snapshot('req-1').then((front) => {
      console.log('snapshot:', JSON.stringify(front));
      helper.stdin.end(); // end of input ends the helper
    });
  } else if ('tap' in message) {
    console.log('double tap of', message.tap, 'in', message.front.app);
  } else if (pending.has(message.id)) {
    pending.get(message.id)(message.front);
    pending.delete(message.id);
  }
});

function snapshot(id) {
  return new Promise((resolve) => {
    pending.set(id, resolve);
    send({ front: id });
  });
}

helper.on('exit', (code) => process.exit(code === null ? 1 : code));
