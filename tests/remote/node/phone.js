// A phone for the discovery tests: a ws server at /ws and a UDP beacon sender, driven by JSON
// lines on stdin; reports one JSON line per event on stdout.
//   {"op":"listen","host":H}                              -> {"event":"listening","port":N}
//   {"op":"beacon","from":"127.0.0.2","to":P,"data":"..."} -> {"event":"sent","seq":S}
//   {"op":"send","port":N,"frame":{...}}               -> frame to every link of that server
//   {"op":"close","port":N}                            -> closes every link of that server
// Events: {"event":"connection","port":N,"path":"/ws"}, {"event":"frame","port":N,"data":{...}},
// {"event":"closed","port":N}.
'use strict';
const dgram = require('dgram');
const readline = require('readline');
const WebSocket = require('ws');

const servers = new Map();
let seq = 0;

function out(obj) {
  process.stdout.write(JSON.stringify(obj) + '\n');
}

function listen(host) {
  const wss = new WebSocket.Server({ host: host || '127.0.0.1', port: 0, path: '/ws' });
  wss.on('listening', () => {
    const port = wss.address().port;
    servers.set(port, wss);
    wss.on('connection', (ws, req) => {
      out({ event: 'connection', port, path: req.url });
      ws.on('message', (data) => {
        let parsed = null;
        try {
          parsed = JSON.parse(data.toString());
        } catch (e) {
          parsed = { unparsed: data.toString() };
        }
        out({ event: 'frame', port, data: parsed });
      });
      ws.on('close', () => out({ event: 'closed', port }));
    });
    out({ event: 'listening', port });
  });
}

function beacon(cmd) {
  const n = ++seq;
  const socket = dgram.createSocket('udp4');
  socket.bind(0, cmd.from || '127.0.0.1', () => {
    socket.send(Buffer.from(cmd.data, 'utf8'), cmd.to, '127.0.0.1', (err) => {
      socket.close();
      out({ event: 'sent', seq: n, error: err ? String(err) : null });
    });
  });
}

readline.createInterface({ input: process.stdin }).on('line', (line) => {
  const cmd = JSON.parse(line);
  if (cmd.op === 'listen') listen(cmd.host);
  else if (cmd.op === 'beacon') beacon(cmd);
  else if (cmd.op === 'send' || cmd.op === 'close') {
    const wss = servers.get(cmd.port);
    for (const ws of wss ? wss.clients : []) {
      if (cmd.op === 'send') ws.send(JSON.stringify(cmd.frame));
      else ws.close(1000);
    }
  }
}).on('close', () => process.exit(0));
