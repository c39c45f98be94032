// Mock LLM server for the chat-client tests: speaks the Ollama, Anthropic Messages and OpenAI
// chat-completions wire formats on 127.0.0.1 with Node's own http module.
// Usage: node llmmock.js <request log (JSONL)>
// Prints {"port": n} on its first line. Each request is answered by the first queued step whose
// "path" matches (or a default answer) and logged as one JSON line: method, path, headers, body.
// Steps are queued with PUT /__mock/script (a JSON array; DELETE drops them); a step holds any of
//   path, status, json, body, delayMs, hang, hugeMb, stream (false: never answer in streaming form).
// Like the real services, a chat request whose history leaves a tool call unanswered (no tool
// result for it before the next turn) is refused with 400, and so is a Claude conversation that
// does not open with the user or a tool choice without tools; refused requests take no step.
// (Calls in the history's last message are let through: the client tests send such histories.)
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

function toolCallIds(message, path) {
  if (path === '/v1/messages') {
    const blocks = Array.isArray(message.content) ? message.content : [];
    return blocks.filter((b) => b && b.type === 'tool_use').map((b) => b.id);
  }
  return (message.tool_calls || []).map((c, i) => (c && c.id) || ('#' + i));
}

// The reason the service would refuse this chat request, or null.
function refusal(path, body) {
  if (!body || !Array.isArray(body.messages))
    return null;
  const isChat = path === '/v1/messages' || path === '/api/chat' || path.endsWith('/chat/completions');
  if (!isChat)
    return null;
  if (body.tool_choice !== undefined && !(Array.isArray(body.tools) && body.tools.length))
    return 'tool_choice requires tools';
  const messages = body.messages.filter((m) => m && m.role !== 'system');
  if (path === '/v1/messages') {
    if (!messages.length || messages[0].role !== 'user')
      return 'messages: the first message must use the "user" role';
    // Consecutive turns of one role count as one turn.
    const turns = [];
    for (const m of messages) {
      const blocks = typeof m.content === 'string' ? [{ type: 'text', text: m.content }] : (m.content || []);
      if (turns.length && turns[turns.length - 1].role === m.role)
        turns[turns.length - 1].content = turns[turns.length - 1].content.concat(blocks);
      else
        turns.push({ role: m.role, content: blocks.slice() });
    }
    for (let i = 0; i < turns.length; i++) {
      const ids = toolCallIds(turns[i], path);
      if (!ids.length)
        continue;
      const next = turns[i + 1];
      if (!next)
        continue;
      const answered = next ? next.content.filter((b) => b.type === 'tool_result').map((b) => b.tool_use_id) : [];
      const missing = ids.filter((id) => !answered.includes(id));
      if (missing.length)
        return 'tool_use ids were found without tool_result blocks immediately after: ' + missing.join(', ');
    }
    return null;
  }
  for (let i = 0; i < messages.length; i++) {
    const ids = toolCallIds(messages[i], path);
    if (!ids.length || i + 1 === messages.length)
      continue;
    let j = i + 1;
    const answered = [];
    while (j < messages.length && messages[j].role === 'tool')
      answered.push(messages[j++].tool_call_id);
    const missing = path === '/api/chat'
      ? (answered.length < ids.length ? ids.slice(answered.length) : [])
      : ids.filter((id) => !answered.includes(id));
    if (missing.length)
      return "An assistant message with 'tool_calls' must be followed by tool messages responding to each " +
        "'tool_call_id'. Missing: " + missing.join(', ');
  }
  return null;
}

function refusalBody(path, message) {
  if (path === '/v1/messages')
    return { type: 'error', error: { type: 'invalid_request_error', message } };
  if (path === '/api/chat')
    return { error: message };
  return { error: { message, type: 'invalid_request_error' } };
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
      // DELETE drops the steps still queued.
      script = req.method === 'DELETE' ? [] : script.concat(JSON.parse(raw || '[]'));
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
    const refused = refusal(path, body);
    if (refused) {
      log({ id, event: 'refused', reason: refused });
      res.writeHead(400, { 'Content-Type': 'application/json' });
      res.end(JSON.stringify(refusalBody(path, refused)));
      return;
    }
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
