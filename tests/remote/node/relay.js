// A streaming relay for the tests, over plain TCP or TLS, driven by JSON lines on stdin; reports
// one JSON line per event on stdout. Usage: node relay.js plain | node relay.js tls <cert> <key>
//   {"op":"send","b64":"..."}   -> bytes to the current connection
//   {"op":"close"}              -> ends the current connection
//   {"op":"pause"}              -> stops reading from the current connection
// Events: {"event":"listening","port":N}, {"event":"connection"}, {"event":"data","b64":"..."},
// {"event":"closed"}, {"event":"tlsError","message":"..."}.
'use strict';
const fs = require('fs');
const net = require('net');
const readline = require('readline');
const tls = require('tls');

const [mode, certFile, keyFile] = process.argv.slice(2);
let current = null;

function out(obj) {
  process.stdout.write(JSON.stringify(obj) + '\n');
}

function onConnection(socket) {
  current = socket;
  out({ event: 'connection' });
  socket.on('data', (data) => out({ event: 'data', b64: data.toString('base64') }));
  socket.on('close', () => out({ event: 'closed' }));
  socket.on('error', () => {});
}

const server =
  mode === 'tls'
    ? tls.createServer({ cert: fs.readFileSync(certFile), key: fs.readFileSync(keyFile) }, onConnection)
    : net.createServer(onConnection);
server.on('tlsClientError', (err) => out({ event: 'tlsError', message: String(err) }));
server.listen(0, '127.0.0.1', () => out({ event: 'listening', port: server.address().port }));

readline.createInterface({ input: process.stdin }).on('line', (line) => {
  const cmd = JSON.parse(line);
  if (!current) return;
  if (cmd.op === 'send') current.write(Buffer.from(cmd.b64, 'base64'));
  else if (cmd.op === 'close') current.end();
  else if (cmd.op === 'pause') current.pause();
}).on('close', () => process.exit(0));
