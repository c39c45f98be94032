// One MCP client on the official SDK that sends its requests in parallel, as agents do: each round
// sends `parallel` requests at once (pings and tool lists by turns) and waits for all of them.
// Node's fetch opens a connection per request in flight; the SDK retries nothing. Prints one JSON
// object with the count of answered and failed requests and the first failures.
// Usage: node mcpparallel.js <endpoint url> <parallel> <rounds>
'use strict';
const { Client } = require('@modelcontextprotocol/sdk/client/index.js');
const { StreamableHTTPClientTransport } = require('@modelcontextprotocol/sdk/client/streamableHttp.js');

async function main() {
  const url = process.argv[2];
  const parallel = Number(process.argv[3] || 20);
  const rounds = Number(process.argv[4] || 10);
  const report = { answered: 0, failed: 0, failures: [], transportErrors: [] };
  const transport = new StreamableHTTPClientTransport(new URL(url));
  transport.onerror = (e) => report.transportErrors.push(String(e && e.message ? e.message : e));
  const client = new Client({ name: 'korvu-parallel', version: '1.0.0' });
  await client.connect(transport);
  for (let round = 0; round < rounds; ++round) {
    const calls = [];
    for (let i = 0; i < parallel; ++i)
      calls.push(i % 2 === 0 ? client.ping() : client.listTools());
    for (const r of await Promise.allSettled(calls)) {
      if (r.status === 'fulfilled') {
        ++report.answered;
      } else {
        ++report.failed;
        if (report.failures.length < 5)
          report.failures.push(`round ${round}: ${r.reason && r.reason.code} ${r.reason && r.reason.message}`);
      }
    }
  }
  await client.close();
  process.stdout.write(JSON.stringify(report) + '\n');
}

main().catch((e) => {
  process.stdout.write(JSON.stringify({ fatal: String(e && e.stack ? e.stack : e) }) + '\n');
  process.exit(1);
});
