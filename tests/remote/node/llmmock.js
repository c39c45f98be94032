// Mock LLM server for the chat-client tests: speaks the Ollama, Anthropic Messages and OpenAI
// chat-completions wire formats on 127.0.0.1 with Node's own http module.
// Usage: node llmmock.js <request log (JSONL)>
// Prints {"port": n} on its first line. Each request is answered by the first queued step whose
// "path" matches (or a default answer) and logged as one JSON line: method, path, headers, body.
// Steps are queued with PUT /__mock/script (a JSON array); a step holds any of
//   path, status, json, body, delayMs, hang, hugeMb, stream (false: never answer in streaming form).
// Like the real services, a request that leaves streaming on gets the streaming form: NDJSON for
// Ollama's /api/chat unless "stream" is false, SSE for a body with "stream": true.
'use strict';
const http = require('http');
const fs = require('fs');

const logFile = process.argv[2];
let script = [];
let nextId = 1;

function log(entry) {
  if (logFile)
    fs.appendFileSync(logFile, JSON.stringify(entry) + '\n');
}

function defaultStep(path) {
  if (path === '/api/tags')
    return { json: { models: [] } };
  if (path === '/api/show')
    return { json: { capabilities: ['completion'] } };
  if (path === '/api/chat')
    return { json: { message: { role: 'assistant', content: 'ok' }, done: true } };
  if (path === '/v1/messages')
    return { json: { content: [{ type: 'text', text: 'ok' }], stop_reason: 'end_turn' } };
  if (path.endsWith('/models'))
    return { json: { data: [] } };
  return { json: { choices: [{ message: { role: 'assistant', content: 'ok' } }] } };
}

function takeStep(path) {
  const i = script.findIndex((s) => !s.path || s.path === path);
  return i >= 0 ? script.splice(i, 1)[0] : defaultStep(path);
}

function streamingAnswer(path, json, res) {
  if (path === '/api/chat') {
    res.writeHead(200, { 'Content-Type': 'application/x-ndjson' });
    const message = (json && json.message) || { role: 'assistant', content: '' };
    const text = message.content || '';
    const half = Math.floor(text.length / 2);
    res.write(JSON.stringify({ message: { role: 'assistant', content: text.slice(0, half) }, done: false }) + '\n');
    res.write(JSON.stringify({ message: { ...message, content: text.slice(half) }, done: false }) + '\n');
    res.end(JSON.stringify({ message: { role: 'assistant', content: '' }, done: true }) + '\n');
    return;
  }
  res.writeHead(200, { 'Content-Type': 'text/event-stream' });
  res.write('event: message_start\ndata: ' + JSON.stringify({ type: 'message_start' }) + '\n\n');
  res.write('data: ' + JSON.stringify(json) + '\n\n');
  res.end('data: [DONE]\n\n');
}

const server = http.createServer((req, res) => {
  const chunks = [];
  req.on('data', (c) => chunks.push(c));
  req.on('end', () => {
    const raw = Buffer.concat(chunks).toString('utf8');
    const path = req.url.split('?')[0];
    if (path === '/__mock/script') {
      script = script.concat(JSON.parse(raw || '[]'));
      res.writeHead(204);
      res.end();
      return;
    }
    let body = null;
    try {
      body = raw ? JSON.parse(raw) : null;
    } catch (e) {
      body = { unparsed: raw };
    }
    const id = nextId++;
    log({ id, method: req.method, path, headers: req.headers, body });
    let answered = false;
    res.on('finish', () => { answered = true; });
    res.on('close', () => {
      if (!answered)
        log({ id, event: 'closed' });
    });
    const step = takeStep(path);
    if (step.hang)
      return;
    setTimeout(() => {
      if (res.destroyed)
        return;
      if (step.hugeMb) {
        res.writeHead(step.status || 200, { 'Content-Type': 'application/json' });
        const block = Buffer.alloc(1024 * 1024, ' ');
        res.write('{"pad":"');
        let left = step.hugeMb;
        const more = () => {
          while (left > 0) {
            left--;
            if (!res.write(block)) {
              res.once('drain', more);
              return;
            }
          }
          res.end('"}');
        };
        more();
        return;
      }
      const status = step.status || 200;
      const streaming = step.stream !== false && status === 200 && step.json !== undefined &&
        (path === '/api/chat' ? !(body && body.stream === false) : !!(body && body.stream === true));
      if (streaming) {
        streamingAnswer(path, step.json, res);
        return;
      }
      const text = step.body !== undefined ? step.body : JSON.stringify(step.json);
      res.writeHead(status, { 'Content-Type': 'application/json' });
      res.end(text);
    }, step.delayMs || 0);
  });
});

server.listen(0, '127.0.0.1', () => {
  process.stdout.write(JSON.stringify({ port: server.address().port }) + '\n');
});
process.on('SIGTERM', () => process.exit(0));
