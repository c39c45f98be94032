// Test client on Node's ws: runs the command scenario against the server and prints one JSON
// line per step. Usage: node client.js <ws url> <job suffix> <stream count>
'use strict';
const WebSocket = require('ws');

const [url, suffix, streamCount] = [process.argv[2], process.argv[3], Number(process.argv[4] || 0)];
const frames = [];
let waiters = [];
const ws = new WebSocket(url);

function out(step, reply) {
  process.stdout.write(JSON.stringify({ step, reply }) + '\n');
}

function next(test, timeoutMs = 10000) {
  return new Promise((resolve) => {
    const found = frames.findIndex(test);
    if (found >= 0) {
      resolve(frames.splice(found, 1)[0]);
      return;
    }
    const waiter = { test };
    const timer = setTimeout(() => {
      waiters = waiters.filter((w) => w !== waiter);
      resolve(null);
    }, timeoutMs);
    waiter.resolve = (frame) => {
      clearTimeout(timer);
      resolve(frame);
    };
    waiters.push(waiter);
  });
}

ws.on('message', (data) => {
  const frame = JSON.parse(data.toString());
  const waiter = waiters.find((w) => w.test(frame));
  if (waiter) {
    waiters = waiters.filter((w) => w !== waiter);
    waiter.resolve(frame);
  } else {
    frames.push(frame);
  }
});

ws.on('close', (code) => {
  out('closed', { code });
  process.exit(0);
});
ws.on('error', (err) => out('error', { message: String(err.message) }));

let counter = 0;
async function request(object) {
  const requestId = `n${++counter}`;
  ws.send(JSON.stringify({ ...object, requestId }));
  return next((f) => f.requestId === requestId);
}

ws.on('open', async () => {
  const greeting = await next((f) => f.connected === true);
  out('greeting', greeting);
  const id = greeting.socketId;
  const prg = `D_MOTOR_${suffix}`;
  out('ping', await request({ cmd: 'PING' }));
  ws.send(JSON.stringify({ cmd: ' ping', requestId: 'blank' }));
  out('blank', await next((f) => f.error === true && f.requestId === undefined));
  out('start', await request({ cmd: 'startjob', prg, job: 'STATUS' }));
  out('startAgain', await request({ cmd: 'startjob', prg, job: 'STATUS' }));
  out('startVirtual', await request({ cmd: 'startjob', prg, job: 'STATUS_RPM', virtual: 'RPM' }));
  out('stopVirtual', await request({ cmd: 'stopjob', prg, job: 'STATUS_RPM', virtual: 'RPM' }));
  out('stop', await request({ cmd: 'stopjob', prg, job: 'STATUS' }));
  out('onceZero', await request({ cmd: 'runjobonce', prg, job: 'IDENT', socketId: 0 }));
  out('onceForeign', await request({ cmd: 'runjobonce', prg, job: 'IDENT', socketId: id + 1000 }));
  ws.send(JSON.stringify({ cmd: 'runjobonce', prg, job: 'IDENT', socketId: id, requestId: 'own' }));
  const order = [];
  const ack = next((f) => f.requestId === 'own' && f.ack === 'runJobOnce').then((f) => { order.push('ack'); return f; });
  const result = next((f) => f.requestId === 'own' && f.ack === 'runJobOnceResult').then((f) => { order.push('result'); return f; });
  out('onceAck', await ack);
  out('onceResult', await result);
  out('onceOrder', order);
  out('destructive', await request({ cmd: 'runjobonce', prg, job: 'FS_LOESCHEN', socketId: id }));
  out('ready', {});
  const values = [];
  while (values.length < streamCount) {
    const f = await next((x) => x.ecu === 'STREAMECU', 15000);
    if (!f) break;
    values.push(f.results[0].value);
  }
  out('stream', values);
  ws.close(1000);
});
