// MCP conformance client on the official SDK: connects, lists the tools, calls a few and prints
// one JSON object with what it saw. Usage: node mcpclient.js <endpoint url> [bearer token]
'use strict';
const { Client } = require('@modelcontextprotocol/sdk/client/index.js');
const { StreamableHTTPClientTransport } = require('@modelcontextprotocol/sdk/client/streamableHttp.js');
const { EmptyResultSchema } = require('@modelcontextprotocol/sdk/types.js');

async function main() {
  const [url, token] = [process.argv[2], process.argv[3]];
  const report = { transportErrors: [] };
  const options = token ? { requestInit: { headers: { Authorization: `Bearer ${token}` } } } : {};
  const transport = new StreamableHTTPClientTransport(new URL(url), options);
  transport.onerror = (e) => report.transportErrors.push(String(e && e.message ? e.message : e));
  const client = new Client({ name: 'korvu-conformance', version: '1.0.0' });
  client.onerror = (e) => report.transportErrors.push(String(e && e.message ? e.message : e));
  await client.connect(transport);
  report.protocolVersion = transport.protocolVersion;
  report.server = client.getServerVersion();
  report.instructions = client.getInstructions();
  const { tools } = await client.listTools();
  report.tools = tools.map((t) => ({ name: t.name, annotations: t.annotations, meta: t._meta }));
  report.listJobs = await client.callTool({ name: 'korvu_list_jobs', arguments: { ecu: 'MSD80' } });
  report.unknown = await client.callTool({ name: 'x', arguments: {} });
  try {
    await client.request({ method: 'Initialize', params: {} }, EmptyResultSchema);
    report.initializeCase = null;
  } catch (e) {
    report.initializeCase = { code: e.code, message: e.message };
  }
  report.ping = await client.ping();
  report.sessionId = transport.sessionId || null;
  // A script call given up after a moment: the SDK sends notifications/cancelled. The script
  // would run the job ABANDONED at its end.
  try {
    await client.callTool(
      {
        name: 'korvu_run_script',
        arguments: { code: "var t = Date.now(); while (Date.now() - t < 5000) {} scripting.execJob('MSD80', 'ABANDONED'); 1" },
      },
      undefined,
      { timeout: 500 },
    );
    report.abandoned = 'answered';
  } catch (e) {
    report.abandoned = { code: e.code };
  }
  report.nextScript = await client.callTool({ name: 'korvu_run_script', arguments: { code: '6 * 7' } });
  await client.close();
  process.stdout.write(JSON.stringify(report) + '\n');
}

main().catch((e) => {
  process.stdout.write(JSON.stringify({ fatal: String(e && e.stack ? e.stack : e) }) + '\n');
  process.exit(1);
});
